#include "history/AlarmScorecard.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <map>

#include "history/HistoryCsv.h"

namespace orvanel {

namespace {

// An open unit waiting for its close.
struct Unit {
    std::int64_t openMs = 0;
    std::optional<double> price;
    std::optional<int> decimals;
};

// One known value is enough; the result is empty only when both are.
std::optional<int> Larger(std::optional<int> a, std::optional<int> b) {
    if (a && b) {
        return std::max(*a, *b);
    }
    return a ? a : b;
}

// The decimals of a number's shortest text, for prices stored before their decimals were kept.
int ShortestDecimals(double value) {
    char buffer[32];
    // Ten places are printed and the trailing zeros cut: 1.235 gives "1.235" and 3, while 150
    // gives "150." and 0.
    std::snprintf(buffer, sizeof buffer, "%.10f", std::fabs(value));
    std::string text(buffer);
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    const std::size_t point = text.find('.');
    return point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

// The pips of a move from open to close in the unit's direction.
double Pips(HistoryOrderType direction, double open, double close, int decimals) {
    const double pip = PipSize(decimals);
    // A sell gains when the price falls: from 1.2350 to 1.2338 with 4 decimals is 0.0012 / 0.0001,
    // or 12 pips.
    const double move = direction == HistoryOrderType::Sell ? open - close : close - open;
    // Whole tenths of a pip: the binary fractions of the prices must not turn 12 pips into
    // 11.999999.
    return std::round(move / pip * 10) / 10;
}

std::string PriceText(const std::optional<double>& price, const std::optional<int>& decimals) {
    if (!price) {
        return {};
    }
    if (!decimals) {
        return CsvNumber(price);
    }
    char buffer[64];
    // Trailing zeros are kept, so 1.2 with 4 decimals is written "1.2000".
    std::snprintf(buffer, sizeof buffer, "%.*f", std::min(*decimals, 15), *price);
    return buffer;
}

}  // namespace

// With 3 or 5 decimals the last digit is a tenth of a pip, so these share the pip of 2 and 4.
// Other counts use one unit of the last decimal: 1 gives 0.1, and 0 or less gives 1.
double PipSize(int decimals) {
    if (decimals == 4 || decimals == 5) {
        return 0.0001;
    }
    if (decimals == 2 || decimals == 3) {
        return 0.01;
    }
    return std::pow(10.0, -std::max(decimals, 0));
}

// The share counts priced trips only, as roundTrips does; with none there is no share rather than
// a division by zero.
std::optional<double> AlarmScorecard::GainedShare() const {
    if (roundTrips == 0) {
        return std::nullopt;
    }
    return static_cast<double>(gained) / roundTrips;
}

AlarmScorecard ScoreAlarmSteps(const std::string& symbol,
                               const std::vector<HistoryAlarmMark>& steps, std::int64_t fromMs,
                               std::int64_t toMs, std::optional<LatestPrice> latest) {
    AlarmScorecard card;
    card.symbol = symbol;
    // The decimals the symbol's prices are written with, for steps stored before they were kept.
    std::optional<int> known;
    for (auto it = steps.rbegin(); it != steps.rend() && !known; ++it) {
        known = it->priceDecimals;
    }
    if (!known && latest) {
        known = latest->decimals;
    }
    // The pip comes from the price texts' decimals; where neither side's is known, from any the
    // symbol's steps had, and failing that from the numbers themselves.
    const auto decimalsFor = [&](std::optional<int> a, std::optional<int> b,
                                 std::initializer_list<double> prices) {
        if (const std::optional<int> d = Larger(a, b)) {
            return *d;
        }
        if (known) {
            return *known;
        }
        int shortest = 0;
        for (const double price : prices) {
            shortest = std::max(shortest, ShortestDecimals(price));
        }
        return shortest;
    };

    // The open units of each ledger row (the record's place in the reply), so that a symbol the
    // reply carries twice keeps each row's units apart; steps stored without their row share
    // row -1 and are paired by their counts.
    struct Book {
        std::deque<Unit> longs;
        std::deque<Unit> shorts;
    };
    std::map<int, Book> books;
    const auto close = [&](const Unit& unit, HistoryOrderType direction,
                           const HistoryAlarmMark& step, bool cleared) {
        if (step.pollMs < fromMs) {
            return;
        }
        RoundTrip trip;
        trip.symbol = symbol;
        trip.direction = direction;
        trip.openMs = unit.openMs;
        trip.closeMs = step.pollMs;
        trip.openPrice = unit.price;
        trip.closePrice = step.price;
        trip.decimals = Larger(unit.decimals, step.priceDecimals);
        trip.cleared = cleared;
        if (trip.openPrice && trip.closePrice) {
            const int decimals =
                decimalsFor(unit.decimals, step.priceDecimals, {*trip.openPrice, *trip.closePrice});
            trip.decimals = decimals;
            trip.pips = Pips(trip.direction, *trip.openPrice, *trip.closePrice, decimals);
            ++card.roundTrips;
            if (*trip.pips > 0) {
                ++card.gained;
            }
            card.realisedPips += *trip.pips;
            card.curve.emplace_back(trip.closeMs, card.realisedPips);
        } else {
            ++card.unpricedTrips;
        }
        card.trips.push_back(std::move(trip));
    };
    for (const HistoryAlarmMark& step : steps) {
        if (step.pollMs > toMs) {
            break;
        }
        if (step.type == HistoryOrderType::Clear) {
            // Every unit of the row ends at the price of that moment, and so do those of steps
            // stored without their row: the ledger's count of that row held them too.
            for (const int row : {step.row, -1}) {
                const auto found = books.find(row);
                if (found == books.end()) {
                    continue;
                }
                for (const Unit& unit : found->second.longs) {
                    close(unit, HistoryOrderType::Buy, step, true);
                }
                for (const Unit& unit : found->second.shorts) {
                    close(unit, HistoryOrderType::Sell, step, true);
                }
                books.erase(found);
            }
            continue;
        }
        card.lastStepMs = step.pollMs;
        Book& book = books[step.row];
        if (step.type == HistoryOrderType::Buy || step.type == HistoryOrderType::Sell) {
            (step.type == HistoryOrderType::Buy ? book.longs : book.shorts)
                .push_back({step.pollMs, step.price, step.priceDecimals});
            continue;
        }
        // A close step says which side it closed; one stored before that was kept says it by the
        // count after it, and for a count of 0 the side that has units open is taken.
        std::deque<Unit>* side =
            step.side        ? (*step.side == HistoryOrderType::Sell ? &book.shorts : &book.longs)
            : step.count > 0 ? &book.longs
            : step.count < 0 ? &book.shorts
            : !book.longs.empty() ? &book.longs
                                  : &book.shorts;
        if (side->empty()) {
            if (step.pollMs >= fromMs) {
                ++card.unmatchedCloses;
            }
            continue;
        }
        const Unit unit = side->front();
        side->pop_front();
        close(unit, side == &book.longs ? HistoryOrderType::Buy : HistoryOrderType::Sell, step,
              false);
    }
    card.openUnits = 0;
    for (const auto& [row, book] : books) {
        card.openUnits += static_cast<int>(book.longs.size() + book.shorts.size());
        if (!latest) {
            continue;
        }
        for (const std::deque<Unit>* side : {&book.longs, &book.shorts}) {
            for (const Unit& unit : *side) {
                if (!unit.price) {
                    continue;
                }
                const int decimals =
                    decimalsFor(unit.decimals, latest->decimals, {*unit.price, latest->price});
                card.openPips +=
                    Pips(side == &book.longs ? HistoryOrderType::Buy : HistoryOrderType::Sell,
                         *unit.price, latest->price, decimals);
            }
        }
    }
    // Sums of tenths stay tenths.
    card.realisedPips = std::round(card.realisedPips * 10) / 10;
    card.openPips = std::round(card.openPips * 10) / 10;
    return card;
}

std::string RoundTripCsvHeader() {
    return "symbol,direction,open_time_utc,open_price,close_time_utc,close_price,pips,closed_"
           "by\r\n";
}

std::string RoundTripCsvLine(const RoundTrip& trip) {
    std::string line = CsvField(trip.symbol);
    line += trip.direction == HistoryOrderType::Sell ? ",sell," : ",buy,";
    line += IsoUtc(trip.openMs);
    line += ',';
    line += PriceText(trip.openPrice, trip.decimals);
    line += ',';
    line += IsoUtc(trip.closeMs);
    line += ',';
    line += PriceText(trip.closePrice, trip.decimals);
    line += ',';
    line += CsvNumber(trip.pips);
    line += trip.cleared ? ",cleared" : ",step";
    line += "\r\n";
    return line;
}

}  // namespace orvanel
