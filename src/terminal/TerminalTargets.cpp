/*
 * Turns the symbol rules of terminals into file names and writes or deletes signal files under
 * them. The map text goes through ParseSymbolMap, BrokerFileNameOf then picks a mapped name or
 * builds one from prefix, symbol and suffix, and the name must pass IsSafeSymbolFileName before it
 * is joined to the folder DetectLayout gives. ExportToTerminals runs ExportToTerminal for one
 * terminal after another and gathers errors, skipped symbols and written files into one result. No
 * state is kept between calls: map and folder are worked out anew each time.
 */
#include "terminal/TerminalTargets.h"

#include <unistd.h>

#include <iterator>
#include <set>

#include "terminal/TerminalLayout.h"

namespace orvanel {

namespace {

// Strips spaces and tabs only, so a line break stays part of the text. The result is a view into
// the caller's text and lives no longer than that text.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The part of a file name a prefix or suffix may hold: no separators, no control characters.
std::string CheckNamePart(std::string_view part, const char* what) {
    for (const char c : part) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, fall below
        // 0x20, and make a UTF-8 letter outside ASCII count as a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') {
            return std::string("The ") + what + " \"" + std::string(part) +
                   "\" may not hold \"/\", \"\\\", \":\" or control characters";
        }
    }
    return {};
}

std::string NotPlainName(std::string_view symbol, std::string_view name) {
    return "Symbol " + std::string(symbol) + ": the broker's name \"" + std::string(name) +
           "\" is not a plain file name";
}

}  // namespace

ParsedSymbolMap ParseSymbolMap(std::string_view text) {
    ParsedSymbolMap parsed;
    // Symbols seen so far, to catch a repeat. Case counts: "EURUSD" and "eurusd" are two symbols.
    std::set<std::string, std::less<>> symbols;
    while (true) {
        // After the last ";" end is npos and substr takes all that is left, so the last item needs
        // no closing ";".
        const size_t end = text.find(';');
        const std::string_view item = Trim(text.substr(0, end));
        if (!item.empty()) {
            // Only the first "=" splits: "A=B=C" gives the symbol "A" and the name "B=C".
            const size_t equals = item.find('=');
            const std::string_view symbol =
                equals == std::string_view::npos ? item : Trim(item.substr(0, equals));
            const std::string_view name = equals == std::string_view::npos
                                              ? std::string_view()
                                              : Trim(item.substr(equals + 1));
            std::string error;
            if (equals == std::string_view::npos || symbol.empty() || name.empty()) {
                error = "is not of the form SYMBOL=NAME";
            } else if (!symbols.insert(std::string(symbol)).second) {
                error = "names the symbol " + std::string(symbol) + " a second time";
            }
            if (!error.empty()) {
                // A fresh result is returned instead of parsed, so mappings gathered before the
                // bad item are dropped and no caller works with half a map.
                return {{}, "The symbol map item \"" + std::string(item) + "\" " + error};
            }
            parsed.mappings.push_back({std::string(symbol), std::string(name)});
        }
        if (end == std::string_view::npos) {
            break;
        }
        // end is a real position here, so end + 1 is at most the text's size. For "A=B;" an empty
        // text remains, whose one empty item is skipped before the loop ends.
        text.remove_prefix(end + 1);
    }
    return parsed;
}

std::string CheckSymbolNameRules(const SymbolNameRules& rules) {
    if (std::string error = CheckNamePart(rules.prefix, "prefix"); !error.empty()) {
        return error;
    }
    if (std::string error = CheckNamePart(rules.suffix, "suffix"); !error.empty()) {
        return error;
    }
    // Only the prefix is tested for a leading dot because it opens the built name; a suffix such
    // as ".pro" needs its dot.
    if (!rules.prefix.empty() && rules.prefix.front() == '.') {
        return "The prefix \"" + rules.prefix + "\" may not start with \".\"";
    }
    const ParsedSymbolMap parsed = ParseSymbolMap(rules.map);
    if (!parsed.error.empty()) {
        return parsed.error;
    }
    // Mapped names are used whole, so they are tested as whole file names. One bad name refuses
    // the rules here, while in an export it holds back only its own symbol.
    for (const SymbolMapping& mapping : parsed.mappings) {
        if (!IsSafeSymbolFileName(mapping.name)) {
            return NotPlainName(mapping.symbol, mapping.name);
        }
    }
    return {};
}

// A mapping wins over prefix and suffix: with the suffix ".pro" and the map "EURUSD=EU", EURUSD
// becomes "EU" and GBPUSD becomes "GBPUSD.pro". Symbols are compared exactly, case included.
BrokerFileName BrokerFileNameOf(const SymbolNameRules& rules,
                                const std::vector<SymbolMapping>& mappings,
                                std::string_view shortSymbol) {
    std::string name;
    bool mapped = false;
    for (const SymbolMapping& mapping : mappings) {
        if (mapping.symbol == shortSymbol) {
            name = mapping.name;
            mapped = true;
            break;
        }
    }
    if (!mapped) {
        name = rules.prefix + std::string(shortSymbol) + rules.suffix;
    }
    // The finished name is tested even when the symbol alone has passed, because the rules add
    // text to it or replace it.
    if (!IsSafeSymbolFileName(name)) {
        return {{}, NotPlainName(shortSymbol, name)};
    }
    return {std::move(name), {}};
}

// Parses the map on each call; a loop over many symbols does better to parse once and use the
// other overload, as ExportToTerminal does.
BrokerFileName BrokerFileNameOf(const SymbolNameRules& rules, std::string_view shortSymbol) {
    const ParsedSymbolMap parsed = ParseSymbolMap(rules.map);
    if (!parsed.error.empty()) {
        return {{}, parsed.error};
    }
    return BrokerFileNameOf(rules, parsed.mappings, shortSymbol);
}

std::string ExportToTerminal(const TerminalTarget& target, const SignalList& records,
                             ExportReport& report) {
    if (target.path.empty()) {
        return {};
    }
    const ParsedSymbolMap parsed = ParseSymbolMap(target.rules.map);
    if (!parsed.error.empty()) {
        // Guessing what a broken map meant could feed a symbol's record to another symbol's chart.
        return parsed.error;
    }
    const TerminalLayout layout = DetectLayout(target.path);
    std::string firstError;
    for (const SignalRecord record : records) {
        const std::string symbol = ShortSymbol(record);
        // The received symbol is tested before the rules see it, so that the error texts of
        // BrokerFileNameOf quote only symbols that passed.
        if (!IsSafeSymbolFileName(symbol)) {
            report.skippedSymbols.push_back(symbol);
            continue;
        }
        const BrokerFileName file = BrokerFileNameOf(target.rules, parsed.mappings, symbol);
        if (!file.error.empty()) {
            if (firstError.empty()) {
                firstError = file.error;
            }
            continue;
        }
        FileIdentity identity;
        // The identity is kept beside the path so that WrittenSignalFiles can later tell this file
        // from another one under the same name.
        std::string error = WriteSignalFile(layout.filesDir, file.name, record, &identity);
        if (error.empty()) {
            report.written.push_back({layout.filesDir + "/" + file.name, identity});
        } else if (firstError.empty()) {
            firstError = std::move(error);
        }
    }
    return firstError;
}

TerminalExportResult ExportToTerminals(const TerminalTargets& targets, const SignalList& records) {
    TerminalExportResult result;
    bool first = true;
    for (const TerminalTarget& target : targets) {
        if (target.path.empty()) {
            continue;
        }
        ExportReport report;
        const std::string error = ExportToTerminal(target, records, report);
        if (!error.empty()) {
            result.errors.push_back("Terminal " + target.path + ": " + error);
        }
        // Taken over even when the terminal reported an error: records before and after the failed
        // one may have been written, and those files must be known for a later clean-up.
        result.written.insert(result.written.end(), std::make_move_iterator(report.written.begin()),
                              std::make_move_iterator(report.written.end()));
        // The same records give the same unsafe symbols for every terminal.
        if (first) {
            result.skippedSymbols = std::move(report.skippedSymbols);
            first = false;
        }
    }
    return result;
}

// Finds files by the names the present rules give, not by a record of what was written, so files
// made under earlier rules with other names are not reached.
void DeleteTerminalFiles(const TerminalTargets& targets,
                         const std::vector<std::string>& symbolItems) {
    for (const TerminalTarget& target : targets) {
        if (target.path.empty()) {
            continue;
        }
        const std::string filesDir = DetectLayout(target.path).filesDir;
        const ParsedSymbolMap parsed = ParseSymbolMap(target.rules.map);
        for (const std::string& item : symbolItems) {
            if (!IsSafeSymbolFileName(item)) {
                continue;
            }
            const BrokerFileName file = BrokerFileNameOf(target.rules, parsed.mappings, item);
            if (file.error.empty()) {
                ::unlink((filesDir + "/" + file.name).c_str());
            }
        }
    }
}

}  // namespace orvanel
