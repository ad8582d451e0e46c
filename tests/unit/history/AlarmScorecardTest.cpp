/*
 * Checks how alarm steps are paired into round trips and turned into pips, at two levels. The
 * table tests build steps in memory and pass them straight to ScoreAlarmSteps, with figures worked
 * out by hand. The later tests append price texts to a real history file in a temporary folder and
 * read the same figures back through Scorecards and ExportRoundTrips. All of them share kT0 as
 * minute zero, and list their steps in time order because units pair oldest first. The last two
 * tests also close and reopen the file, so figures followed in memory must agree with those read
 * from disk.
 */
#include "history/AlarmScorecard.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "history/HistoryDatabase.h"

namespace orvanel {
namespace {

// In milliseconds, the unit of pollMs. Being 64-bit, it keeps products such as 3 * kDay from
// overflowing an int.
constexpr std::int64_t kMinute = 60 * 1000;
// 2024-05-01 00:00:00 UTC.
constexpr std::int64_t kT0 = 1714521600000;

// Short names keep each row of the step tables readable on one line.
constexpr auto kBuy = HistoryOrderType::Buy;
constexpr auto kSell = HistoryOrderType::Sell;
constexpr auto kClose = HistoryOrderType::Close;
constexpr auto kClear = HistoryOrderType::Clear;

// A step at minute m after kT0 with the count after it and the price as stored.
HistoryAlarmMark Step(int m, HistoryOrderType type, int count, std::optional<double> price,
                      std::optional<int> decimals) {
    // Filled by position, so the order must match the fields of HistoryAlarmMark. Row and side are
    // left at their defaults, which makes this a step stored without a row; InRow adds them where
    // a case needs them.
    return {kT0 + m * kMinute, type, count, price, "T", decimals};
}

// The step as ledger row row moved it, with the side it opened or closed.
HistoryAlarmMark InRow(HistoryAlarmMark step, int row, std::optional<HistoryOrderType> side) {
    // The step came in by value, so only this copy changes and calls can be nested inside a table.
    step.row = row;
    step.side = side;
    return step;
}

// "Clear" at minute m, with the price row showed then.
HistoryAlarmMark Cleared(int m, int row, std::optional<double> price, std::optional<int> decimals) {
    // A Clear carries count 0 and no side: it is matched by its row alone, and its price is the
    // closing price of the units it ends.
    return InRow(Step(m, kClear, 0, price, decimals), row, std::nullopt);
}

TEST(AlarmScorecardTest, PipFollowsThePriceTextsDecimals) {
    // Two and three decimals share a pip of 0.01, and four and five share 1e-4, because the odd
    // last digit is a fraction of a pip. One and six decimals do not follow that pairing: their
    // pip is the last digit itself.
    const std::pair<int, double> cases[] = {{0, 1},    {1, 0.1},  {2, 0.01}, {3, 0.01},
                                            {4, 1e-4}, {5, 1e-4}, {6, 1e-6}};
    for (const auto& [decimals, pip] : cases) {
        EXPECT_DOUBLE_EQ(PipSize(decimals), pip) << decimals;
    }
}

// Worked out by hand: one unit per step, the oldest unit of the closed side goes first.
TEST(AlarmScorecardTest, HandWorkedStepSequences) {
    // Each figure defaults to zero, so a case lists values only up to its last non-zero one. The
    // order of the fields therefore matters: {1, 1, 20, 0, 0, 0, 1} is one gained trip of 20 pips
    // and one unmatched close.
    struct Expected {
        int roundTrips = 0;
        int gained = 0;
        double realised = 0;
        int openUnits = 0;
        double openPips = 0;
        // Trips whose opening or closing price is missing. They use up their units but stay out of
        // roundTrips and of the pips.
        int unpriced = 0;
        // Closes that found no open unit to end. They leave the open units as they were.
        int unmatched = 0;
    };
    struct Case {
        const char* name;
        std::vector<HistoryAlarmMark> steps;
        // Start of the span in minutes after kT0. Steps before it still open and close units, so a
        // trip opened earlier and closed inside the span counts.
        int fromMinute;
        // Price the units still open are valued at. When it is empty they are counted in openUnits
        // but add no pips.
        std::optional<LatestPrice> latest;
        Expected expected;
        // Running total of pips after each priced trip closed in the span, not the pips of each
        // trip: trips of +500 and +100 give {500, 600}.
        std::vector<double> curve;
    };
    // Without a row, the count left after a close helps tell its side: with -1 it closed a short,
    // so an open long is not touched and the close is unmatched. With 0 it may be either side, and
    // the unit that is open decides. With a row, the row and the stored side decide: in the
    // two-row case the short closes for (1.2 - 1.19) / 0.0001 = 100 pips, while row 0's long stays
    // open, worth (1.19 - 1.1) / 0.0001 = 900.
    const std::vector<Case> cases = {
        {"long, 5 decimals: 1.08120 -> 1.08245 is +12.5",
         {Step(1, kBuy, 1, 1.0812, 5), Step(2, kClose, 0, 1.08245, 5)},
         0,
         {},
         {1, 1, 12.5},
         {12.5}},
        {"short, 3 decimals: 110.500 -> 110.620 loses 12",
         {Step(1, kSell, -1, 110.5, 3), Step(2, kClose, 0, 110.62, 3)},
         0,
         {},
         {1, 0, -12},
         {-12}},
        {"two longs close oldest first: +20 then -20",
         {Step(1, kBuy, 1, 1.1, 4), Step(2, kBuy, 2, 1.101, 4), Step(3, kClose, 1, 1.102, 4),
          Step(4, kClose, 0, 1.099, 4)},
         0,
         {},
         {2, 1, 0},
         {20, 0}},
        {"a short closed with count 0 while no long is open",
         {Step(1, kSell, -1, 1.2050, 4), Step(2, kClose, 0, 1.2000, 4)},
         0,
         {},
         {1, 1, 50},
         {50}},
        {"close with nothing open",
         {Step(1, kClose, 0, 1.1, 4), Step(2, kClose, -1, 1.1, 4)},
         0,
         {},
         {0, 0, 0, 0, 0, 0, 2},
         {}},
        {"close of a short while only a long is open",
         {Step(1, kBuy, 1, 1.1, 4), Step(2, kClose, -1, 1.2, 4)},
         0,
         LatestPrice{1.1010, 4},
         {0, 0, 0, 1, 10, 0, 1},
         {}},
        {"steps without a price still open and close units",
         {Step(1, kBuy, 1, std::nullopt, std::nullopt), Step(2, kBuy, 2, 1.1, 4),
          Step(3, kClose, 1, 1.2, 4), Step(4, kClose, 0, std::nullopt, std::nullopt)},
         0,
         {},
         {0, 0, 0, 0, 0, 2},
         {}},
        {"open units valued at the latest price, 2 and 3 decimals alike",
         {Step(1, kBuy, 1, 110.5, 2), Step(2, kBuy, 2, 110.25, 2)},
         0,
         LatestPrice{110.75, 3},
         {0, 0, 0, 2, 75},
         {}},
        {"no latest price: open units add nothing",
         {Step(1, kSell, -1, 1.1, 4)},
         0,
         {},
         {0, 0, 0, 1, 0},
         {}},
        {"the span counts trips closed in it, built on the steps before it",
         {Step(1, kBuy, 1, 1.1, 4), Step(2, kClose, 0, 1.1005, 4), Step(3, kBuy, 1, 1.1010, 4),
          Step(10, kClose, 0, 1.1030, 4), Step(11, kClose, 0, 1.1, 4)},
         5,
         {},
         {1, 1, 20, 0, 0, 0, 1},
         {20}},
        {"decimals not stored: taken from the symbol's other steps",
         {Step(1, kBuy, 1, 110.5, std::nullopt), Step(2, kClose, 0, 110.6, std::nullopt),
          Step(3, kBuy, 1, 110.6, 3)},
         0,
         {},
         {1, 1, 10, 1},
         {10}},
        {"decimals never stored: read off the numbers",
         {Step(1, kBuy, 1, 1.2345, std::nullopt), Step(2, kClose, 0, 1.235, std::nullopt)},
         0,
         {},
         {1, 1, 5},
         {5}},
        {"no decimals: one pip is one unit",
         {Step(1, kSell, -1, 150, 0), Step(2, kClose, 0, 147, 0)},
         0,
         {},
         {1, 1, 3},
         {3}},
        {"one decimal: one pip is a tenth",
         {Step(1, kBuy, 1, 20.5, 1), Step(2, kClose, 0, 20.2, 1)},
         0,
         {},
         {1, 0, -3},
         {-3}},
        {"a short's open units have its sign: +10 as the price falls",
         {Step(1, kSell, -1, 1.1000, 4)},
         0,
         LatestPrice{1.0990, 4},
         {0, 0, 0, 1, 10},
         {}},
        {"a trip's decimals are the larger of its prices' (1 and 3: a pip of 0.01)",
         {Step(1, kBuy, 1, 110.5, 1), Step(2, kClose, 0, 110.4, 3)},
         0,
         {},
         {1, 0, -10},
         {-10}},
        {"a trip's decimals are the larger of its prices' (3 and 1: a pip of 0.01)",
         {Step(1, kBuy, 1, 110.5, 3), Step(2, kClose, 0, 110.4, 1)},
         0,
         {},
         {1, 0, -10},
         {-10}},
        {"an open unit's decimals are the larger of its and the latest price's",
         {Step(1, kBuy, 1, 110.5, 1)},
         0,
         LatestPrice{110.4, 3},
         {0, 0, 0, 1, -10},
         {}},
        {"Buy, Clear, Sell, Close: a cleared long at the price of the Clear, then the short's trip",
         {InRow(Step(1, kBuy, 1, 1.1, 5), 0, kBuy), Cleared(2, 0, 1.15, 5),
          InRow(Step(3, kSell, -1, 1.2, 5), 0, kSell),
          InRow(Step(4, kClose, 0, 1.19, 5), 0, kSell)},
         0,
         {},
         {2, 2, 600},
         {500, 600}},
        {"Clear ends every unit of its row and none of another row",
         {InRow(Step(1, kBuy, 1, 1.1000, 4), 0, kBuy), InRow(Step(2, kBuy, 2, 1.1010, 4), 0, kBuy),
          InRow(Step(3, kSell, -1, 1.2000, 4), 1, kSell), Cleared(4, 0, 1.1020, 4)},
         0,
         LatestPrice{1.1990, 4},
         {2, 2, 30, 1, 10},
         {20, 30}},
        {"Clear ends the units of steps stored without a row",
         {Step(1, kBuy, 1, 1.1, 4), Cleared(2, 0, 1.1010, 4)},
         0,
         {},
         {1, 1, 10},
         {10}},
        {"Clear of a row with nothing open ends nothing", {Cleared(1, 0, 1.1, 4)}, 0, {}, {}, {}},
        {"one symbol in two rows: row 1's close pairs row 1's short, row 0's long stays open",
         {InRow(Step(1, kBuy, 1, 1.1, 4), 0, kBuy), InRow(Step(2, kSell, -1, 1.2, 4), 1, kSell),
          InRow(Step(3, kClose, 0, 1.19, 4), 1, kSell)},
         0,
         LatestPrice{1.19, 4},
         {1, 1, 100, 1, 900},
         {100}},
        {"a row's close finds nothing of its side open in its row",
         {InRow(Step(1, kBuy, 1, 1.1, 4), 0, kBuy), InRow(Step(2, kClose, 0, 1.2, 4), 1, kBuy)},
         0,
         {},
         {0, 0, 0, 1, 0, 0, 1},
         {}},
        {"a flat trip gains nothing",
         {Step(1, kBuy, 1, 1.1, 4), Step(2, kClose, 0, 1.1, 4)},
         0,
         {},
         {1, 0, 0},
         {0}},
    };
    for (const Case& c : cases) {
        // Adds the case name to each failure below, as the expectations themselves do not print
        // it.
        SCOPED_TRACE(c.name);
        // The span ends at minute 60, after the last step of every case, so here only its start
        // can leave trips out.
        const AlarmScorecard card = ScoreAlarmSteps("SYM", c.steps, kT0 + c.fromMinute * kMinute,
                                                    kT0 + 60 * kMinute, c.latest);
        EXPECT_EQ(card.roundTrips, c.expected.roundTrips);
        EXPECT_EQ(card.gained, c.expected.gained);
        // This allows a difference of only a few units in the last place. Where +20 and -20
        // cancel, the total must come out as practically 0, so rounding noise left over from
        // subtracting prices could fail it.
        EXPECT_DOUBLE_EQ(card.realisedPips, c.expected.realised);
        EXPECT_EQ(card.openUnits, c.expected.openUnits);
        EXPECT_DOUBLE_EQ(card.openPips, c.expected.openPips);
        EXPECT_EQ(card.unpricedTrips, c.expected.unpriced);
        EXPECT_EQ(card.unmatchedCloses, c.expected.unmatched);
        // Must stop here on a difference, since the loop below indexes both curves. It ends the
        // whole test, so later cases do not run then.
        ASSERT_EQ(card.curve.size(), c.curve.size());
        for (std::size_t i = 0; i < c.curve.size(); ++i) {
            // The second member of a point is the running total. An absolute tolerance also works
            // where that total is expected to be 0.
            EXPECT_NEAR(card.curve[i].second, c.curve[i], 1e-9) << i;
        }
        // A Clear is the user's, not an alarm step.
        std::int64_t lastStep = 0;
        for (const HistoryAlarmMark& step : c.steps) {
            // Keeps the previous time when the step is a Clear: a Buy at minute 1 and a Clear at
            // minute 2 give minute 1. A case with no steps but a Clear expects 0.
            lastStep = step.type == kClear ? lastStep : step.pollMs;
        }
        EXPECT_EQ(card.lastStepMs, lastStep);
    }
}

TEST(AlarmScorecardTest, GainedShareAndStepsAfterTheSpan) {
    // Three trips of +10, -10 and +20 pips close inside the hour, so two of three gained. The Buy
    // at minute 90 lies past the end of the span and must change neither the open units nor the
    // last step time.
    const std::vector<HistoryAlarmMark> steps = {
        Step(1, kBuy, 1, 1.1, 4),      Step(2, kClose, 0, 1.1010, 4), Step(3, kBuy, 1, 1.1, 4),
        Step(4, kClose, 0, 1.0990, 4), Step(5, kBuy, 1, 1.1, 4),      Step(6, kClose, 0, 1.1020, 4),
        Step(90, kBuy, 1, 1.1, 4)};
    const AlarmScorecard card = ScoreAlarmSteps("SYM", steps, kT0, kT0 + 60 * kMinute, {});
    EXPECT_EQ(card.roundTrips, 3);
    // Reading an empty optional is undefined, so the test has to stop here if there is no share.
    ASSERT_TRUE(card.GainedShare().has_value());
    EXPECT_DOUBLE_EQ(*card.GainedShare(), 2.0 / 3);
    // The step after the span is not part of it.
    EXPECT_EQ(card.openUnits, 0);
    EXPECT_EQ(card.lastStepMs, kT0 + 6 * kMinute);
    // With no round trips there is nothing to divide by, so the share is empty instead of 0, which
    // would read as every trip having lost.
    EXPECT_FALSE(ScoreAlarmSteps("SYM", {}, kT0, kT0, {}).GainedShare().has_value());
}

// From the price texts the alarm passes saw to the figures and the exported file, through a real
// history file.
TEST(AlarmScorecardTest, StoredStepsScoreAndExportPerSymbol) {
    // Declared before the database so that it is destroyed after it: the folder goes only once the
    // database object is gone.
    QTemporaryDir dir;
    HistoryOptions options;
    // A fixed locale keeps the reading of price texts independent of the machine's settings.
    options.locale = QLocale::c();
    HistoryDatabase db(dir.filePath(QStringLiteral("history.db")).toStdString(), "scorecard",
                       options);
    ASSERT_TRUE(db.Open());
    // USDJPY goes in first on purpose: the results below must come back sorted by symbol, not in
    // the order stored. The return value is the number of steps stored.
    ASSERT_EQ(db.AppendAlarmSteps(kT0, {{"USDJPY", kSell, -1, "110.500", "T"},
                                        {"EURUSD", kBuy, 1, "1.08120", "T"}}),
              2);
    // The empty price text opens a EURUSD unit without a price. The symbol with a comma and quotes
    // must come back unchanged, and its close has nothing to end.
    ASSERT_EQ(db.AppendAlarmSteps(kT0 + kMinute, {{"USDJPY", kClose, 0, "110.380", "T"},
                                                  {"EURUSD", kBuy, 2, "", "T"},
                                                  {"GBP,\"X\"", kClose, 0, "1.3", "T"}}),
              3);
    // The oldest unit goes first, so this closes the one opened at 1.08120: (1.08000 - 1.08120) /
    // 0.0001 = -12 pips. The unit without a price stays open.
    ASSERT_EQ(db.AppendAlarmSteps(kT0 + 2 * kMinute, {{"EURUSD", kClose, 1, "1.08000", "T"}}), 1);
    // Polls supply the latest price that open units are valued at.
    db.AppendPoll(kT0 + 3 * kMinute, {{"EURUSD", "T", "0.5", "1.08200"}});

    // An empty symbol asks for every symbol that has steps.
    const ScorecardResult all = db.Scorecards({std::nullopt, kT0, kT0 + 10 * kMinute});
    ASSERT_EQ(all.error, "");
    ASSERT_EQ(all.symbols.size(), 3u);
    EXPECT_EQ(all.symbols[0].symbol, "EURUSD");
    EXPECT_EQ(all.symbols[0].roundTrips, 1);
    EXPECT_DOUBLE_EQ(all.symbols[0].realisedPips, -12);
    // The unit opened without a price is still open; it is worth nothing at the latest price.
    EXPECT_EQ(all.symbols[0].openUnits, 1);
    EXPECT_DOUBLE_EQ(all.symbols[0].openPips, 0);
    EXPECT_EQ(all.symbols[1].symbol, "GBP,\"X\"");
    EXPECT_EQ(all.symbols[1].unmatchedCloses, 1);
    EXPECT_EQ(all.symbols[2].symbol, "USDJPY");
    // A short gains as the price falls: (110.500 - 110.380) / 0.01 = 12.
    EXPECT_DOUBLE_EQ(all.symbols[2].realisedPips, 12);
    EXPECT_EQ(all.symbols[2].gained, 1);

    const ScorecardResult one = db.Scorecards({std::string("USDJPY"), kT0, kT0 + 10 * kMinute});
    ASSERT_EQ(one.symbols.size(), 1u);
    EXPECT_EQ(one.symbols[0].symbol, "USDJPY");
    // A symbol without steps gives no entry at all, not a card full of zeros.
    EXPECT_TRUE(db.Scorecards({std::string("NONE"), kT0, kT0 + kMinute}).symbols.empty());

    const std::string path = dir.filePath(QStringLiteral("trips.csv")).toStdString();
    const HistoryExportResult exported =
        db.ExportRoundTrips({path, std::nullopt, kT0, kT0 + 10 * kMinute});
    EXPECT_EQ(exported.error, "");
    // One row per finished trip: EURUSD's open unit and the unmatched close are not exported.
    EXPECT_EQ(exported.rows, 2);
    QFile file(QString::fromStdString(path));
    // Opened without text mode so that the CR LF line ends are compared as stored. The expected
    // prices keep the trailing zeros of the stored texts, such as 110.500.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(),
              "symbol,direction,open_time_utc,open_price,close_time_utc,close_price,pips,"
              "closed_by\r\n"
              "EURUSD,buy,2024-05-01T00:00:00Z,1.08120,2024-05-01T00:02:00Z,1.08000,-12,step\r\n"
              "USDJPY,sell,2024-05-01T00:00:00Z,110.500,2024-05-01T00:01:00Z,110.380,12,step\r\n");
    file.close();

    // A file that cannot be written says so and counts nothing.
    const HistoryExportResult failed =
        db.ExportRoundTrips({dir.filePath(QStringLiteral("missing/trips.csv")).toStdString(),
                             std::nullopt, kT0, kT0 + 10 * kMinute});
    // The missing folder is not created for the export; the failure comes back in the result and
    // not as an exception.
    EXPECT_NE(failed.error, "");
    EXPECT_EQ(failed.rows, 0);
}

// Each step's ledger row and side, and a Clear, go through the file: the figures follow them
// before and after reopening, and the export marks what a Clear closed.
TEST(AlarmScorecardTest, RowsSidesAndClearsGoThroughTheFile) {
    QTemporaryDir dir;
    HistoryOptions options;
    options.locale = QLocale::c();
    const std::string path = dir.filePath(QStringLiteral("history.db")).toStdString();
    // Run on both the database that stored the steps and the reopened one. An ASSERT inside it
    // leaves only the lambda, so the calling test goes on.
    const auto check = [](HistoryDatabase& db) {
        const ScorecardResult result =
            db.Scorecards({std::string("EURUSD"), kT0, kT0 + kMinute * 10});
        ASSERT_EQ(result.error, "");
        ASSERT_EQ(result.symbols.size(), 1u);
        const AlarmScorecard& card = result.symbols[0];
        EXPECT_EQ(card.roundTrips, 2);
        // Row 0's long from 1.10000 to the Clear at 1.15000 gives 500, and its short from 1.20000
        // to 1.19000 gives 100. Row 1's long at 1.30000 is never closed and is the one open unit.
        EXPECT_DOUBLE_EQ(card.realisedPips, 600);
        EXPECT_EQ(card.openUnits, 1);
        EXPECT_EQ(card.unmatchedCloses, 0);
        ASSERT_EQ(card.trips.size(), 2u);
        // Trips are listed in the order they closed, so the cleared long comes before the short.
        EXPECT_TRUE(card.trips[0].cleared);
        EXPECT_FALSE(card.trips[1].cleared);
    };
    {
        // The inner scope destroys this database before the same file is opened again below, so
        // the second check depends on what was stored.
        HistoryDatabase db(path, "rows", options);
        ASSERT_TRUE(db.Open());
        // Read once before the steps, so the figures' copy follows the appends.
        EXPECT_TRUE(
            db.Scorecards({std::string("EURUSD"), kT0, kT0 + 10 * kMinute}).symbols.empty());
        // Same symbol and same poll in two rows: the last two values are the row and the side, and
        // each count is that of its own row.
        ASSERT_EQ(db.AppendAlarmSteps(kT0, {{"EURUSD", kBuy, 1, "1.10000", "T", 0, kBuy},
                                            {"EURUSD", kBuy, 1, "1.30000", "T", 1, kBuy}}),
                  2);
        ASSERT_EQ(db.AppendAlarmSteps(kT0 + kMinute,
                                      {{"EURUSD", kClear, 0, "1.15000", "T", 0, std::nullopt}}),
                  1);
        ASSERT_EQ(db.AppendAlarmSteps(kT0 + 2 * kMinute,
                                      {{"EURUSD", kSell, -1, "1.20000", "T", 0, kSell}}),
                  1);
        // Count 0 does not say which side closed. The stored row and side tie this step to row 0's
        // short and keep it off row 1's long.
        ASSERT_EQ(db.AppendAlarmSteps(kT0 + 3 * kMinute,
                                      {{"EURUSD", kClose, 0, "1.19000", "T", 0, kSell}}),
                  1);
        check(db);
    }
    HistoryDatabase db(path, "rows-again", options);
    ASSERT_TRUE(db.Open());
    check(db);
    const HistorySpanData span = db.Query({"EURUSD", kT0, kT0 + 10 * kMinute});
    // Guards the indexing below. The two Buys of the first poll take places 0 and 1, so the Clear
    // is at 2 and the Close at 4.
    ASSERT_EQ(span.alarms.size(), 5u);
    EXPECT_EQ(span.alarms[2].type, kClear);
    EXPECT_EQ(span.alarms[4].row, 0);
    // For a Close this is the side it ended, which must survive storage beside the type.
    EXPECT_EQ(span.alarms[4].side, kSell);
    const std::string csv = dir.filePath(QStringLiteral("trips.csv")).toStdString();
    ASSERT_EQ(db.ExportRoundTrips({csv, std::nullopt, kT0, kT0 + 10 * kMinute}).rows, 2);
    QFile file(QString::fromStdString(csv));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(),
              "symbol,direction,open_time_utc,open_price,close_time_utc,close_price,pips,"
              "closed_by\r\n"
              "EURUSD,buy,2024-05-01T00:00:00Z,1.10000,2024-05-01T00:01:00Z,1.15000,500,cleared\r\n"
              "EURUSD,sell,2024-05-01T00:02:00Z,1.20000,2024-05-01T00:03:00Z,1.19000,100,step\r\n");
}

// The figures read every step once and then follow what is stored: appends, a step stored in the
// same millisecond as the last one, pruning, and a reopened file.
TEST(AlarmScorecardTest, FiguresFollowWhatIsStoredAfterTheFirstRead) {
    QTemporaryDir dir;
    HistoryOptions options;
    options.locale = QLocale::c();
    // One day, so that the Prune call below removes the first day's steps and keeps the later
    // ones.
    options.retentionDays = 1;
    const std::string path = dir.filePath(QStringLiteral("history.db")).toStdString();
    const auto trips = [](HistoryDatabase& db, std::int64_t toMs) {
        // The span starts at 0, so every stored trip closed up to toMs is counted.
        const ScorecardResult result = db.Scorecards({std::string("EURUSD"), 0, toMs});
        EXPECT_EQ(result.error, "");
        // -1 tells a symbol with no steps from one that has steps but no finished trip, which
        // gives 0.
        return result.symbols.empty() ? -1 : result.symbols[0].roundTrips;
    };
    constexpr std::int64_t kDay = 24 * 60 * kMinute;
    {
        HistoryDatabase db(path, "follow", options);
        ASSERT_TRUE(db.Open());
        // Reads before anything is stored, so the figures that follow must pick up the appends
        // instead of coming from a first full read.
        EXPECT_EQ(trips(db, kT0), -1);
        db.AppendAlarmSteps(kT0, {{"EURUSD", kBuy, 1, "1.1000", "T"}});
        EXPECT_EQ(trips(db, kT0 + kMinute), 0);
        db.AppendAlarmSteps(kT0 + kMinute, {{"EURUSD", kClose, 0, "1.1010", "T"}});
        // The end of the span is inclusive: the trip closes exactly at toMs.
        EXPECT_EQ(trips(db, kT0 + kMinute), 1);
        // A second pass in the same millisecond: its step is kept beside the first pass's, and
        // the copy the figures read is not left behind.
        db.AppendAlarmSteps(kT0 + kMinute, {{"EURUSD", kBuy, 1, "1.1000", "T"}});
        // The new unit is open, so the number of trips stays the same. Whether its step was really
        // kept shows further down.
        EXPECT_EQ(trips(db, kT0 + kMinute), 1);
        // This Close ends the unit opened by the second pass, and the Buy opens the one closed a
        // minute later. Had the second pass's step been lost, the Close would be unmatched and the
        // total below would be 2, not 3.
        db.AppendAlarmSteps(kT0 + 2 * kMinute, {{"EURUSD", kClose, 0, "1.1010", "T"},
                                                {"EURUSD", kBuy, 1, "1.1000", "T"}});
        db.AppendAlarmSteps(kT0 + 3 * kMinute, {{"EURUSD", kClose, 0, "1.1020", "T"}});
        EXPECT_EQ(trips(db, kT0 + kDay), 3);
        db.AppendAlarmSteps(kT0 + 2 * kDay, {{"EURUSD", kSell, -1, "1.1000", "T"}});
        db.AppendAlarmSteps(kT0 + 2 * kDay + kMinute, {{"EURUSD", kClose, 0, "1.0990", "T"}});
        EXPECT_EQ(trips(db, kT0 + 3 * kDay), 4);
        // A day's retention leaves the last two steps.
        EXPECT_GT(db.Prune(kT0 + 2 * kDay + 2 * kMinute), 0);
        // Steps older than kT0 plus one day and two minutes are gone, and with them the first
        // three trips. The short opened and closed on the later day is left.
        EXPECT_EQ(trips(db, kT0 + 3 * kDay), 1);
        // Left open on purpose: after reopening it must show as the one open unit beside the
        // remaining trip, so an append made after pruning has to reach the file too.
        db.AppendAlarmSteps(kT0 + 2 * kDay + 3 * kMinute, {{"EURUSD", kBuy, 1, "1.1", "T"}});
    }
    HistoryDatabase db(path, "follow-again", options);
    ASSERT_TRUE(db.Open());
    const ScorecardResult again = db.Scorecards({std::string("EURUSD"), 0, kT0 + 3 * kDay});
    ASSERT_EQ(again.symbols.size(), 1u);
    EXPECT_EQ(again.symbols[0].roundTrips, 1);
    EXPECT_EQ(again.symbols[0].openUnits, 1);
}

}  // namespace
}  // namespace orvanel
