#include "settings/Settings.h"

#include <SimpleIni.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/LocaleConvert.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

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

bool Savable(const TerminalEntry& entry) {
    return Savable(entry.path) && Savable(entry.prefix) && Savable(entry.suffix) &&
           Savable(entry.map);
}

// ---- The terminal sections ----

constexpr std::string_view kSectionStem = kTerminalSectionStem;

// The n of a section "Terminal<n>" (the reader ignores case in section names, so do we).
std::optional<unsigned> TerminalNumber(std::string_view section) {
    if (section.size() <= kSectionStem.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < kSectionStem.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(section[i])) !=
            std::tolower(static_cast<unsigned char>(kSectionStem[i]))) {
            return std::nullopt;
        }
    }
    const std::string_view digits = section.substr(kSectionStem.size());
    unsigned n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.front() == '+') {
        return std::nullopt;
    }
    return n;
}

std::string SectionName(size_t row) {
    return std::string(kSectionStem) + std::to_string(row);
}

std::string Value(const CSimpleIniA& ini, const char* section, const char* key) {
    return UnquoteIniValue(ini.GetValue(section, key, ""));
}

void ReadRules(const CSimpleIniA& ini, const char* section, TerminalEntry& entry) {
    for (const TerminalKey& key : kTerminalRuleKeys) {
        entry.*key.field = Value(ini, section, key.key);
    }
}

// Row 0's rules and rows 1.. as the file holds them; row 0's path stays as it is.
void ReadTerminals(const CSimpleIniA& ini, std::vector<TerminalEntry>& entries) {
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    std::vector<std::pair<unsigned, const char*>> numbered;
    for (const CSimpleIniA::Entry& section : sections) {
        if (const std::optional<unsigned> n = TerminalNumber(section.pItem)) {
            numbered.emplace_back(*n, section.pItem);
        }
    }
    std::sort(numbered.begin(), numbered.end());
    for (const auto& [n, section] : numbered) {
        if (n == 0) {
            ReadRules(ini, section, entries[0]);
            continue;
        }
        TerminalEntry entry;
        entry.path = Value(ini, section, kTerminalPathKey.key);
        if (entry.path.empty()) {
            continue;
        }
        ReadRules(ini, section, entry);
        entries.push_back(std::move(entry));
    }
}

void SetValue(CSimpleIniA& ini, const std::string& section, const char* key,
              const std::string& value) {
    ini.SetValue(section.c_str(), key, QuoteIniValue(value).c_str());
}

// Replaces every "Terminal<n>" section with the list's (row 0's path is not among them).
void WriteTerminals(CSimpleIniA& ini, const std::vector<TerminalEntry>& entries) {
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    // Names are copied first: deleting a section frees the text the list points into.
    std::vector<std::string> stale;
    for (const CSimpleIniA::Entry& section : sections) {
        if (TerminalNumber(section.pItem)) {
            stale.emplace_back(section.pItem);
        }
    }
    for (const std::string& section : stale) {
        ini.Delete(section.c_str(), nullptr);
    }
    size_t row = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const TerminalEntry& entry = entries[i];
        const bool hasRules = !entry.prefix.empty() || !entry.suffix.empty() || !entry.map.empty();
        if (i > 0 && entry.path.empty()) {
            continue;
        }
        const std::string section = SectionName(row++);
        if (i == 0 && !hasRules) {
            continue;
        }
        if (i > 0) {
            SetValue(ini, section, kTerminalPathKey.key, entry.path);
        }
        for (const TerminalKey& key : kTerminalRuleKeys) {
            SetValue(ini, section, key.key, entry.*key.field);
        }
    }
}

void AddNotice(std::string& notice, const std::string& line) {
    notice += (notice.empty() ? "" : "\n") + line;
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
                if constexpr (std::is_same_v<decltype(field), TerminalDirectoryField>) {
                    s.terminals.front().path =
                        UnquoteIniValue(ini.GetValue(key.section, key.key, ""));
                } else {
                    auto& value = s.*field;
                    using Value = std::remove_reference_t<decltype(value)>;
                    if constexpr (std::is_same_v<Value, bool>) {
                        value = ReadInt(ini, key, value ? 1 : 0) != 0;
                    } else {
                        value = ReadInt(ini, key, value);
                    }
                }
            },
            key.field);
    }
    ReadTerminals(ini, s.terminals);
    return s;
}

std::string SaveSettings(const std::string& path, const Settings& s) {
    std::string notice;
    // Row 0's path is mt4-path, written (or left out) with the other keys of "Form"; a terminal
    // with a value that could not be read back is left out on its own.
    std::vector<TerminalEntry> entries = s.terminals;
    if (entries.empty()) {
        entries.resize(1);
    }
    entries.front().path.clear();
    std::string skipped;
    for (size_t row = 0; row < entries.size(); ++row) {
        if (!Savable(entries[row])) {
            skipped += (skipped.empty() ? "" : ", ") + s.terminals[row].path;
            entries[row] = TerminalEntry{};
        }
    }
    entries.erase(std::remove_if(entries.begin() + 1, entries.end(),
                                 [](const TerminalEntry& entry) { return entry.path.empty(); }),
                  entries.end());
    UpdateIniFile(path, [&](CSimpleIniA& ini) {
        for (const SettingsKey& key : kSettingsKeys) {
            std::visit(
                [&](auto field) {
                    if constexpr (std::is_same_v<decltype(field), TerminalDirectoryField>) {
                        const std::string& value =
                            s.terminals.empty() ? std::string() : s.terminals.front().path;
                        if (Savable(value)) {
                            ini.SetValue(key.section, key.key, QuoteIniValue(value).c_str());
                        } else {
                            // The key keeps what the file holds and the others are saved all the
                            // same.
                            AddNotice(notice, std::string("Cannot save ") + key.description +
                                                  ": it contains a line break");
                        }
                    } else {
                        const auto& value = s.*field;
                        using Value = std::remove_cvref_t<decltype(value)>;
                        if constexpr (std::is_same_v<Value, bool>) {
                            ini.SetValue(key.section, key.key, value ? "1" : "0");
                        } else {
                            ini.SetValue(key.section, key.key, std::to_string(value).c_str());
                        }
                    }
                },
                key.field);
        }
        // Sections that already say what the list says stay where they stand in the file.
        std::vector<TerminalEntry> stored(1);
        ReadTerminals(ini, stored);
        if (stored != entries) {
            WriteTerminals(ini, entries);
        }
    });
    if (!skipped.empty()) {
        AddNotice(notice,
                  "Cannot save the terminal " + skipped + ": a value contains a line break");
    }
    return notice;
}

}  // namespace orvanel
