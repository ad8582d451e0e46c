#include "settings/Settings.h"

#include <SimpleIni.h>

#include <string_view>
#include <type_traits>

#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"
#include "signal/SignalConvert.h"

namespace orvanel {
namespace {

int ReadInt(const CSimpleIniA& ini, const SettingsKey& key, int fallback) {
    const char* value = ini.GetValue(key.section, key.key, nullptr);
    if (value == nullptr) {
        return fallback;
    }
    return ParseWholeNumber(value).value_or(fallback);
}

// A line break would end the value early and start a line of its own, so it could not be read
// back.
bool Savable(const std::string& value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

std::string SettingsPathForExecutable(const std::string& exePath) {
    const size_t nameStart = exePath.find_last_of("/\\:");
    const size_t base = nameStart == std::string::npos ? 0 : nameStart + 1;
    const size_t dot = exePath.rfind('.');
    // A dot in a directory name or the leading dot of a hidden file is no extension.
    if (dot == std::string::npos || dot <= base) {
        return exePath + ".INI";
    }
    return exePath.substr(0, dot) + ".INI";
}

Settings LoadSettings(const std::string& path) {
    Settings s;
    CSimpleIniA ini;
    if (LoadIniFile(path, ini) != IniLoad::Ok) {
        return s;
    }
    for (const SettingsKey& key : kSettingsKeys) {
        std::visit(
            [&](auto field) {
                auto& value = s.*field;
                using Value = std::remove_reference_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, bool>) {
                    value = ReadInt(ini, key, value ? 1 : 0) != 0;
                } else if constexpr (std::is_same_v<Value, int>) {
                    value = ReadInt(ini, key, value);
                } else {
                    value = UnquoteIniValue(ini.GetValue(key.section, key.key, ""));
                }
            },
            key.field);
    }
    return s;
}

std::string SaveSettings(const std::string& path, const Settings& s) {
    std::string notice;
    UpdateIniFile(path, [&](CSimpleIniA& ini) {
        for (const SettingsKey& key : kSettingsKeys) {
            std::visit(
                [&](auto field) {
                    const auto& value = s.*field;
                    using Value = std::remove_cvref_t<decltype(value)>;
                    if constexpr (std::is_same_v<Value, bool>) {
                        ini.SetValue(key.section, key.key, value ? "1" : "0");
                    } else if constexpr (std::is_same_v<Value, int>) {
                        ini.SetValue(key.section, key.key, std::to_string(value).c_str());
                    } else if (Savable(value)) {
                        ini.SetValue(key.section, key.key, QuoteIniValue(value).c_str());
                    } else {
                        // The key keeps what the file holds and the others are saved all the same.
                        notice = std::string("Cannot save ") + key.description +
                                 ": it contains a line break";
                    }
                },
                key.field);
        }
    });
    return notice;
}

}  // namespace orvanel
