#pragma once

#include <QMetaType>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryTypes.h"

namespace orvanel {

// The size of one pip for a price written with this many decimals: 4 or 5 give 0.0001, 2 or 3
// give 0.01, any other count one unit of its last decimal (0 gives 1).
double PipSize(int decimals);

// One unit opened by an open step and closed by a later close step.
struct RoundTrip {
    std::string symbol;
    // Buy for a long unit, Sell for a short one.
    HistoryOrderType direction = HistoryOrderType::Buy;
    std::int64_t openMs = 0;
    std::int64_t closeMs = 0;
    // Empty where the step had no price; such a trip has no pips and counts nowhere but in
    // AlarmScorecard::unpricedTrips.
    std::optional<double> openPrice;
    std::optional<double> closePrice;
    // The price texts' decimals (the larger of the two where both are known).
    std::optional<int> decimals;
    std::optional<double> pips;
    // Closed by the user's "Clear" at the price of that moment, not by a close step.
    bool cleared = false;
};

// What following the alarm steps of one symbol would have done: one unit per step, as the
// ledger counts them.
struct AlarmScorecard {
    std::string symbol;
    // Trips closed in the span with a price on both sides.
    int roundTrips = 0;
    int gained = 0;
    double realisedPips = 0;
    // The units still open at the end, valued at the latest price (units without a price and
    // a missing latest price add nothing).
    int openUnits = 0;
    double openPips = 0;
    // Trips closed in the span with a side that had no price.
    int unpricedTrips = 0;
    // Close steps that found no unit of their direction open.
    int unmatchedCloses = 0;
    // The newest alarm step (not a Clear), in the span or before it; 0 when none.
    std::int64_t lastStepMs = 0;
    // After each priced trip closed in the span: its close time and the realised pips so far.
    std::vector<std::pair<std::int64_t, double>> curve;
    // Every trip closed in the span, priced or not, in closing order.
    std::vector<RoundTrip> trips;

    // The share of the priced trips that gained, 0 … 1; empty without any.
    std::optional<double> GainedShare() const;
};

// The latest known price of a symbol, to value what is still open.
struct LatestPrice {
    double price = 0;
    std::optional<int> decimals;
};

// Runs the steps of one symbol, oldest first, through the units of each ledger row: an open step
// (Buy or Sell) opens one unit at its price; a close step closes the oldest open unit of its
// side in its row at its price; a Clear closes every unit of its row (and those of steps stored
// without a row) at its price, as cleared trips that count like the others. A close stored
// without its side takes the sign of the count after it, and for a count of 0 the side that has
// units open. Steps before fromMs build up the units; only trips closed at or after fromMs (and
// at or before toMs) are counted. Steps after toMs are ignored.
AlarmScorecard ScoreAlarmSteps(const std::string& symbol,
                               const std::vector<HistoryAlarmMark>& steps, std::int64_t fromMs,
                               std::int64_t toMs, std::optional<LatestPrice> latest);

// One symbol or, without symbol, every symbol that has steps, between two times.
struct ScorecardRequest {
    std::optional<std::string> symbol;
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
};

struct ScorecardResult {
    ScorecardRequest request;
    // By symbol name, bytewise; a symbol without steps is left out.
    std::vector<AlarmScorecard> symbols;
    // Why nothing could be read; empty on success.
    std::string error;
};

// The CSV of round trips, written as the history export writes its rows: a header line, then one
// line per trip (symbol, direction, open and close times in UTC, open and close prices with the
// decimals they were received with, pips, and "step" or "cleared" for what closed it), CR LF
// included.
std::string RoundTripCsvHeader();
std::string RoundTripCsvLine(const RoundTrip& trip);

}  // namespace orvanel

Q_DECLARE_METATYPE(orvanel::ScorecardResult)
