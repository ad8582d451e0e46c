#pragma once

#include <string>

// A terminal of the terminal list in the settings file. Row 0 is the terminal directory the file
// always had ("mt4-path" in section "Form"), with its symbol-name rules in section "Terminal0";
// every further terminal is a section "Terminal1", "Terminal2", ... with "path", "prefix",
// "suffix" and "map" (for example "map=EURUSD=EURUSD.pro;GBPUSD=GBPUSDm").
namespace orvanel {

struct TerminalEntry {
    std::string path;
    std::string prefix;
    std::string suffix;
    std::string map;

    bool operator==(const TerminalEntry&) const = default;
};

}  // namespace orvanel
