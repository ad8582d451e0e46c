#pragma once

#include <string>
#include <vector>

#include "signal/SignalRecord.h"

namespace orvanel {

// The symbol list as a poll leaves it.
struct SymbolListUpdate {
    // The new list when it changed; empty when the list stays as it is.
    std::vector<std::string> items;
    // True when the count or any item changed; the selection then goes back to item 0.
    bool changed = false;
};

// Brings the symbol list in step with the records: one item per record, item i the short symbol
// of record i.
SymbolListUpdate UpdateSymbolList(const std::vector<std::string>& items, const SignalList& records);

}  // namespace orvanel
