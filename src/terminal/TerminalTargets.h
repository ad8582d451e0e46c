#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "signal/SignalRecord.h"
#include "terminal/TerminalBridge.h"

// Several terminals fed at once, each with the names its broker gives the symbols.
namespace orvanel {

// How a broker names a symbol ("EURUSDm", "EURUSD.pro", "GBPUSDmicro"). Applied to the file name
// only: the file still holds the record as received. Case is kept as written.
struct SymbolNameRules {
    std::string prefix;
    std::string suffix;
    // Explicit names, "EURUSD=EURUSD.pro;GBPUSD=GBPUSDm", kept as the user wrote it so a mistake
    // in it is reported rather than lost. A mapped name is used as it stands, without prefix
    // or suffix.
    std::string map;

    bool operator==(const SymbolNameRules&) const = default;
};

struct SymbolMapping {
    std::string symbol;
    std::string name;

    bool operator==(const SymbolMapping&) const = default;
};

struct ParsedSymbolMap {
    std::vector<SymbolMapping> mappings;
    std::string error;  // empty when the whole text was understood
};

// Splits "A=B;C=D"; blanks around symbols and names and empty items are ignored. Every item needs
// a symbol, "=" and a name, and a symbol may appear once; otherwise error says which item is wrong
// and mappings is empty. Whether a name can be a file name is checked where it is used, so one
// bad name only holds back its own symbol.
ParsedSymbolMap ParseSymbolMap(std::string_view text);

// What is wrong with a terminal's rules, for the editor to show before it keeps them; empty when
// they are fine. A prefix or suffix may not hold "/", "\\", ":" or control characters, and a prefix
// may not start with ".".
std::string CheckSymbolNameRules(const SymbolNameRules& rules);

struct BrokerFileName {
    std::string name;   // the file name to write, when error is empty
    std::string error;  // why nothing is written for this symbol
};

// The file name for a short symbol under parsed rules (ParseSymbolMap of rules.map).
BrokerFileName BrokerFileNameOf(const SymbolNameRules& rules,
                                const std::vector<SymbolMapping>& mappings,
                                std::string_view shortSymbol);

// The same, parsing rules.map; a bad map is the error.
BrokerFileName BrokerFileNameOf(const SymbolNameRules& rules, std::string_view shortSymbol);

// One terminal the records go to: its directory as chosen (empty: this row is off) and its rules.
struct TerminalTarget {
    std::string path;
    SymbolNameRules rules;

    bool operator==(const TerminalTarget&) const = default;
};

using TerminalTargets = std::vector<TerminalTarget>;

// Writes every record to one terminal's files folder (see DetectLayout) under its broker name.
// Every record is tried; the first failure is returned as its text (empty: all written). Symbols
// that are not safe file names go to report.skippedSymbols and are no failure.
std::string ExportToTerminal(const TerminalTarget& target, const SignalList& records,
                             ExportReport& report);

struct TerminalExportResult {
    // One text per terminal that failed, in list order, naming the terminal and its first
    // failure. Raw symbols in it are safe file names only.
    std::vector<std::string> errors;
    // Short symbols that were written nowhere because they are not safe file names, in record
    // order. Raw network bytes: escape them before showing or logging them.
    std::vector<std::string> skippedSymbols;
    // Every terminal's files written, in list and record order.
    std::vector<WrittenFile> written;

    bool failed() const { return !errors.empty(); }
};

// Writes the records to every terminal with a directory; a terminal that fails never holds back
// the ones after it. Never throws.
TerminalExportResult ExportToTerminals(const TerminalTargets& targets, const SignalList& records);

// Removes each symbol item's file (under its broker name) from every terminal; failures, unsafe
// items and names the rules cannot make are ignored.
void DeleteTerminalFiles(const TerminalTargets& targets,
                         const std::vector<std::string>& symbolItems);

}  // namespace orvanel
