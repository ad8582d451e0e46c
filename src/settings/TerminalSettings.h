#pragma once

#include <string>
#include <vector>

// The terminal list in the settings file. Row 0 is the terminal directory the file always had
// ("mt4-path" in section "Form", read and written with Settings), with its symbol-name rules in
// section "Terminal0"; every further terminal is a section "Terminal1", "Terminal2", ... with
// "path", "prefix", "suffix" and "map" (for example "map=EURUSD=EURUSD.pro;GBPUSD=GBPUSDm").
namespace orvanel {

struct TerminalEntry {
    std::string path;
    std::string prefix;
    std::string suffix;
    std::string map;

    bool operator==(const TerminalEntry&) const = default;
};

// Always at least row 0 (its path may be empty: the bridge is off). Further sections are taken in
// the order of their numbers, gaps closed; one without a path is left out. A missing or
// unreadable file gives the empty row 0. Values lose one pair of surrounding double quotes, as
// "mt4-path" does.
std::vector<TerminalEntry> LoadTerminalEntries(const std::string& path);

// Writes rows 1.. as sections "Terminal1".. (rows without a path are left out) and row 0's rules
// as "Terminal0" (left out when it has none), removes every other "Terminal<n>" section, and keeps
// the rest of the file as it is. Row 0's path is not written here: it is Settings::mt4Path.
// Throws Error when the file cannot be read or written, or when a value holds a line break.
void SaveTerminalEntries(const std::string& path, const std::vector<TerminalEntry>& entries);

}  // namespace orvanel
