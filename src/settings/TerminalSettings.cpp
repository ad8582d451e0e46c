/*
 * Reads and rewrites the terminal list as numbered sections of the settings file. Row 0 is
 * special: its path is not kept in its numbered section, which holds just its rules, while a later
 * row counts only if it has a path. Loading orders the sections by number and closes gaps; saving
 * checks the values, drops the numbered sections and writes them again from the list. Both
 * directions use one name parser to decide which sections belong to the list.
 */
#include "settings/TerminalSettings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "settings/IniFile.h"
#include "settings/Settings.h"
#include "settings/SettingsKeys.h"
#include "signal/Error.h"

namespace orvanel {
namespace {

constexpr std::string_view kSectionStem = kTerminalSectionStem;

// The n of a section "Terminal<n>" (the reader ignores case in section names, so do we).
std::optional<unsigned> TerminalNumber(std::string_view section) {
    // A bare "Terminal" is refused here, which also guarantees that digits is not empty when its
    // front is read below.
    if (section.size() <= kSectionStem.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < kSectionStem.size(); ++i) {
        // The casts matter because tolower is undefined for negative char values, which non-ASCII
        // section names can produce.
        if (std::tolower(static_cast<unsigned char>(section[i])) !=
            std::tolower(static_cast<unsigned char>(kSectionStem[i]))) {
            return std::nullopt;
        }
    }
    const std::string_view digits = section.substr(kSectionStem.size());
    unsigned n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Requiring the parse to reach the end refuses "Terminal2b"; a number too large for unsigned
    // fails through error.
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

void CheckWritable(const TerminalEntry& entry) {
    for (const std::string* value : {&entry.path, &entry.prefix, &entry.suffix, &entry.map}) {
        if (value->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            throw Error("Cannot save the terminal " + entry.path +
                        ": a value contains a line break");
        }
    }
}

void SetValue(CSimpleIniA& ini, const std::string& section, const char* key,
              const std::string& value) {
    ini.SetValue(section.c_str(), key, QuoteIniValue(value).c_str());
}

}  // namespace

std::vector<TerminalEntry> LoadTerminalEntries(const std::string& path) {
    // Row 0 exists from the start, so callers get it even when the file is missing.
    std::vector<TerminalEntry> entries(1);
    entries[0].path = LoadSettings(path).mt4Path;
    CSimpleIniA ini;
    if (LoadIniFile(path, ini) != IniLoad::Ok) {
        return entries;
    }
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    // The name pointers refer to text owned by ini, so ini must stay alive and unchanged while
    // they are used.
    std::vector<std::pair<unsigned, const char*>> numbered;
    for (const CSimpleIniA::Entry& section : sections) {
        if (const std::optional<unsigned> n = TerminalNumber(section.pItem)) {
            numbered.emplace_back(*n, section.pItem);
        }
    }
    // Sorting by the parsed number puts "Terminal10" after "Terminal2", which a sort by name would
    // not.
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
    return entries;
}

void SaveTerminalEntries(const std::string& path, const std::vector<TerminalEntry>& entries) {
    // Every entry is checked before the file is touched, so one bad value leaves the old list
    // whole.
    for (const TerminalEntry& entry : entries) {
        CheckWritable(entry);
    }
    UpdateIniFile(path, [&entries](CSimpleIniA& ini) {
        CSimpleIniA::TNamesDepend sections;
        ini.GetAllSections(sections);
        // Names are copied first: deleting a section frees the text the list points into.
        std::vector<std::string> stale;
        for (const CSimpleIniA::Entry& section : sections) {
            // The same test as in loading also catches spellings such as "TERMINAL3", which would
            // otherwise survive and come back as an extra row.
            if (TerminalNumber(section.pItem)) {
                stale.emplace_back(section.pItem);
            }
        }
        for (const std::string& section : stale) {
            // A null key deletes the whole section.
            ini.Delete(section.c_str(), nullptr);
        }
        size_t row = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const TerminalEntry& entry = entries[i];
            const bool hasRules =
                !entry.prefix.empty() || !entry.suffix.empty() || !entry.map.empty();
            if (i > 0 && entry.path.empty()) {
                continue;
            }
            // The number advances only for rows that are kept: if entry 1 has no path, entry 2
            // becomes "Terminal1". Row 0 uses up its number even when nothing is written for it,
            // so no later row can land in "Terminal0", where loading ignores a path.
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
    });
}

}  // namespace orvanel
