/*
 * Carries the alert options between the settings file and an AlertSettings, and finds or deletes
 * the two secrets that may stand in the same sections. Loading and saving walk one key table whose
 * rows point at the struct's members, so a further bool or text option needs just a member and a
 * row. The secrets are not in that table, so a save neither writes nor removes them. No state is
 * held between calls: each function works on the file afresh.
 */
#include "settings/AlertSettings.h"

#include <SimpleIni.h>

#include <string_view>
#include <type_traits>

#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"
#include "base/Error.h"
#include "base/LocaleConvert.h"

namespace orvanel {

AlertSettings LoadAlertSettings(const std::string& path) {
    AlertSettings s;
    CSimpleIniA ini;
    if (LoadIniFile(path, ini) != IniLoad::Ok) {
        return s;
    }
    for (const AlertSettingsKey& key : kAlertSettingsKeys) {
        const char* raw = ini.GetValue(key.section, key.key, nullptr);
        if (raw == nullptr) {
            continue;
        }
        std::visit(
            [&](auto field) {
                auto& value = s.*field;
                using Value = std::remove_reference_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, bool>) {
                    // Text that is no whole number keeps the default, while "2" counts as true.
                    value = ParseWholeNumber(raw).value_or(value ? 1 : 0) != 0;
                } else {
                    value = UnquoteIniValue(raw);
                }
            },
            key.field);
    }
    return s;
}

void SaveAlertSettings(const std::string& path, const AlertSettings& s) {
    for (const AlertSettingsKey& key : kAlertSettingsKeys) {
        if (const auto* text = std::get_if<std::string AlertSettings::*>(&key.field)) {
            // The length 3 puts the NUL into the search set. Checking all values before
            // UpdateIniFile means a refused save leaves the file untouched.
            if ((s.**text).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
                throw Error(std::string("Cannot save ") + key.section + " " + key.key +
                            ": it contains a line break");
            }
        }
    }
    UpdateIniFile(path, [&](CSimpleIniA& ini) {
        for (const AlertSettingsKey& key : kAlertSettingsKeys) {
            std::visit(
                [&](auto field) {
                    const auto& value = s.*field;
                    using Value = std::remove_cvref_t<decltype(value)>;
                    if constexpr (std::is_same_v<Value, bool>) {
                        ini.SetValue(key.section, key.key, value ? "1" : "0");
                    } else {
                        ini.SetValue(key.section, key.key, QuoteIniValue(value).c_str());
                    }
                },
                key.field);
        }
    });
}

AlertSecrets FindAlertSecrets(const std::string& path) {
    AlertSecrets found;
    CSimpleIniA ini;
    if (LoadIniFile(path, ini) != IniLoad::Ok) {
        return found;
    }
    // The null default tells an absent key from an empty one: "password=" yields an empty but
    // present value, so RemoveAlertSecrets still deletes the line.
    if (const char* v = ini.GetValue(kMailSection, kMailPasswordKey, nullptr)) {
        found.mailPassword = UnquoteIniValue(v);
    }
    if (const char* v = ini.GetValue(kPushSection, kPushUrlKey, nullptr)) {
        found.pushUrl = UnquoteIniValue(v);
    }
    return found;
}

void RemoveAlertSecrets(const std::string& path) {
    const AlertSecrets found = FindAlertSecrets(path);
    // Without this return, UpdateIniFile would rewrite the file for nothing, or create one where
    // none exists.
    if (!found.mailPassword && !found.pushUrl) {
        return;
    }
    UpdateIniFile(path, [](CSimpleIniA& ini) {
        ini.Delete(kMailSection, kMailPasswordKey);
        ini.Delete(kPushSection, kPushUrlKey);
    });
}

}  // namespace orvanel
