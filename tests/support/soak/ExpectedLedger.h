#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "signal/PositionTable.h"

namespace orvanel::soak {

// The position ledger a client must end with when it took exactly the good replies, computed
// with the client's own alarm pass on each good payload in the order they were served. The
// soak market moves each signal by at most one threshold per good reply, so one pass catches
// the ledger up and a repeated pass on the same records (a stale repeat, a click on the symbol
// list) changes nothing: the expected ledger does not depend on how often the client refreshed.
class ExpectedLedger {
public:
    // x: the alarm threshold (per-lamp value × lamp number); nullopt for lamp number "None".
    explicit ExpectedLedger(std::optional<double> x);

    void Accept(std::string_view goodPayload);
    const PositionTable& Table() const { return table_; }
    int Accepted() const { return accepted_; }
    // True when a second pass over the last payload would step again, which the market is built
    // never to cause; a caller that sees it has a threshold below the market's step.
    bool LastPassLeftSteps() const { return lastPassLeftSteps_; }

private:
    std::optional<double> x_;
    PositionTable table_;
    int accepted_ = 0;
    bool lastPassLeftSteps_ = false;
};

// "i:count" for every non-zero entry, comma-separated ("0:2,5:-1"); "" for a flat ledger.
std::string DescribeLedger(const PositionTable& table);

}  // namespace orvanel::soak
