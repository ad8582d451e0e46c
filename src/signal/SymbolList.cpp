#include "signal/SymbolList.h"

namespace orvanel {

SymbolListUpdate UpdateSymbolList(const std::vector<std::string>& items,
                                  const SignalList& records) {
    SymbolListUpdate update;
    // The everyday poll changes nothing: compare in place and build a list only for a change.
    if (items.size() == records.size()) {
        std::size_t i = 0;
        while (i < records.size() && items[i] == ShortSymbolView(records[i])) {
            ++i;
        }
        if (i == records.size()) {
            return update;
        }
    }
    update.changed = true;
    update.items.reserve(records.size());
    for (const SignalRecord record : records) {
        update.items.emplace_back(ShortSymbolView(record));
    }
    return update;
}

}  // namespace orvanel
