/*
 * Feeds signal records to the alarm engine and checks the position counts, prompts and rows that
 * result. A record's level is its count times x, and when the signal lies more than x away from
 * that level, the count moves one step towards it. RunAlarmPass does this once per record, with
 * PositionTable carrying the counts from one pass to the next, while StepPosition does it for a
 * single record and count. ClearPositions sets counts back to zero.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/Error.h"
#include "signal/AlarmEngine.h"

namespace orvanel {
namespace {

const QLocale kLocale = QLocale::c();
// The texts carry their own spaces, because the prompt line is built by joining them directly to
// symbol, price and time.
const AlarmTexts kTexts{"Open long ", "Open short ", "Close ", " price ", " time "};
// 0.09375 is 3/32, which a double holds exactly, so the cases lying exactly x away test the true
// boundary and not a rounding error.
constexpr double kX = 0.09375;  // per-lamp 0.03125, lamp number 3

// The signal is passed as text so that tests can also send values that do not convert. Price and
// time are fixed and reappear in the expected prompt lines.
std::string Record(const std::string& symbol, const std::string& signal) {
    return "(Symbol=" + symbol + ",Signal=" + signal +
           ",Price=1.08421,Time=2026.12.15 10:30:15,Digits=5)";
}

// Joins each row into one string, so a failed comparison prints the whole list.
std::vector<std::string> RowTexts(const AlarmPassResult& result) {
    std::vector<std::string> rows;
    for (const PositionRow& row : result.rows) {
        rows.push_back(row.symbol + " " + row.type + " " + row.number);
    }
    return rows;
}

TEST(AlarmEngine, StepsOncePerPassUntilTheLevelCatchesUp) {
    const SignalList records = {Record("EURUSDm", "0.2")};
    // Lives outside the loop because the count must last from pass to pass. The signal 0.2 is more
    // than two levels up, yet one pass moves the count by only one.
    PositionTable table;
    struct Pass {
        bool fired;
        std::int32_t count;
    };
    // Level 0 (d = 0.2), level 0.09375 (d = 0.10625), level 0.1875 (d = 0.0125).
    for (const Pass& expected : {Pass{true, 1}, Pass{true, 2}, Pass{false, 2}}) {
        const AlarmPassResult result = RunAlarmPass(records, table, kX, kTexts, kLocale);
        EXPECT_EQ(result.fired, expected.fired);
        EXPECT_EQ(result.ledgerChanged, expected.fired);
        EXPECT_EQ(table.Count(0), expected.count);
        EXPECT_TRUE(result.error.empty());
        ASSERT_EQ(result.steps.size(), expected.fired ? 1u : 0u);
        if (expected.fired) {
            EXPECT_EQ(result.steps[0].recordIndex, 0);
            EXPECT_EQ(result.steps[0].sound, AlarmSound::Open);
            // The full symbol, not the short one.
            EXPECT_EQ(result.steps[0].line,
                      "Open long EURUSDm price 1.08421 time 2026.12.15 10:30:15");
        }
        // The row is shown in the third pass too, where nothing fires: a row depends on the count,
        // not on a step.
        EXPECT_EQ(RowTexts(result),
                  std::vector<std::string>{"EURUSD Buy " + std::to_string(expected.count)});
    }
}

TEST(AlarmEngine, ChoosesPromptSoundAndDirectionFromLevelAndSignal) {
    struct Case {
        std::int32_t count;
        const char* signal;
        double x;
        const char* prompt;  // nullptr: inside the dead band
        AlarmSound sound;
        std::int32_t after;
    };
    // A step towards zero closes and a step away from it opens. With count 2 the level is 0.1875,
    // so a signal of 0.05 gives "Close" and count 1. With count -1 a signal of 0.2 also only
    // closes, ending at 0, and opening long would take another step.
    const Case cases[] = {
        {2, "0.05", kX, "Close ", AlarmSound::Close, 1},
        {0, "-0.1", kX, "Open short ", AlarmSound::Open, -1},
        {-2, "-0.05", kX, "Close ", AlarmSound::Close, -1},
        {-1, "0.2", kX, "Close ", AlarmSound::Close, 0},
        {1, "-0.2", kX, "Close ", AlarmSound::Close, 0},
        {-1, "-0.2", kX, "Open short ", AlarmSound::Open, -2},
        // Exactly x away does not prompt.
        {0, "0.09375", kX, nullptr, AlarmSound::Open, 0},
        {0, "-0.09375", kX, nullptr, AlarmSound::Open, 0},
        {1, "0", kX, nullptr, AlarmSound::Open, 1},
        // A count at the end of its range stays there instead of wrapping round.
        {std::numeric_limits<std::int32_t>::max(), "1", 1e-12, nullptr, AlarmSound::Open,
         std::numeric_limits<std::int32_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " " + c.signal);
        std::int32_t count = c.count;
        // The count is changed in place, and the index 7 is merely handed through to the step. In
        // the last case the level is about 0.002 and the signal 1, so only the limit of the count
        // prevents a step.
        const auto step = StepPosition(Record("EURUSD", c.signal), 7, count, c.x, kTexts, kLocale);
        EXPECT_EQ(count, c.after);
        if (!c.prompt) {
            EXPECT_FALSE(step.has_value());
            // Without a step there is nothing to dereference below.
            continue;
        }
        ASSERT_TRUE(step.has_value());
        EXPECT_EQ(step->recordIndex, 7);
        EXPECT_EQ(step->sound, c.sound);
        EXPECT_EQ(step->line,
                  std::string(c.prompt) + "EURUSD price 1.08421 time 2026.12.15 10:30:15");
    }
}

TEST(AlarmEngine, RowsShowShortSymbolDirectionAndSize) {
    const SignalList records = {Record("EURUSDm", "-0.1"), Record("GBPUSD", "0"),
                                Record("USDJPY", "0.02")};
    PositionTable table;
    table.SetCount(2, 3);  // level 0.28125, signal 0.02: closes one step
    const AlarmPassResult result = RunAlarmPass(records, table, kX, kTexts, kLocale);
    // Rows show the counts after the steps: EURUSD went from 0 to -1 and reads "Sell 1", without a
    // sign. GBPUSD stays at 0 and gets no row.
    EXPECT_EQ(RowTexts(result), (std::vector<std::string>{"EURUSD Sell 1", "USDJPY Buy 2"}));
    EXPECT_EQ(result.steps.size(), 2u);
}

TEST(AlarmEngine, NoneShowsNothingAndStepsNothing) {
    const SignalList records = {Record("EURUSD", "0.9"), Record("GBPUSD", "abc")};
    PositionTable table;
    table.SetCount(0, 2);
    // Without an x the pass does not even read the signals, since "abc" causes no error here. The
    // stored count of 2 also survives.
    const AlarmPassResult result = RunAlarmPass(records, table, std::nullopt, kTexts, kLocale);
    EXPECT_TRUE(result.rows.empty());
    EXPECT_TRUE(result.steps.empty());
    EXPECT_FALSE(result.fired);
    EXPECT_TRUE(result.error.empty());
    EXPECT_EQ(table.Count(0), 2);
}

TEST(AlarmEngine, ABadSignalEndsThePassAndKeepsEarlierSteps) {
    const SignalList records = {Record("EURUSD", "0.2"), Record("GBPUSD", "abc"),
                                Record("USDJPY", "0.2")};
    PositionTable table;
    const AlarmPassResult result = RunAlarmPass(records, table, kX, kTexts, kLocale);
    // The pass stops at the second record. The third keeps count 0 although its 0.2 would have
    // made a step, while the step, row and count of the first remain.
    EXPECT_EQ(result.error, "'abc' is not a valid floating point value");
    ASSERT_EQ(result.steps.size(), 1u);
    EXPECT_EQ(result.steps[0].recordIndex, 0);
    EXPECT_TRUE(result.fired);
    EXPECT_EQ(RowTexts(result), std::vector<std::string>{"EURUSD Buy 1"});
    EXPECT_EQ(table.Count(0), 1);
    EXPECT_EQ(table.Count(2), 0);
}

// The payload writes "." whatever the user's locale; a decimal-comma locale reads it (and its own
// comma) instead of ending the pass with a conversion error.
TEST(AlarmEngine, ReadsPayloadSignalsInADecimalCommaLocale) {
    const SignalList records = {Record("EURUSD", "2e-1"), Record("GBPUSD", "0.2"),
                                Record("USDJPY", "-0.2")};
    PositionTable table;
    const AlarmPassResult result = RunAlarmPass(records, table, kX, kTexts, QLocale("de_DE"));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.steps.size(), 3u);
    EXPECT_EQ(RowTexts(result),
              (std::vector<std::string>{"EURUSD Buy 1", "GBPUSD Buy 1", "USDJPY Sell 1"}));

    std::int32_t count = 0;
    // A direct call must read the signal the same way as a full pass does.
    EXPECT_TRUE(StepPosition(records[1], 1, count, kX, kTexts, QLocale("de_DE")).has_value());
    EXPECT_EQ(count, 1);
}

TEST(AlarmEngine, RecordsBeyondTheTableNeverStep) {
    SignalList records;
    for (int i = 0; i < 150; ++i) {
        // Past the table even a value that does not convert is never read.
        records.push_back(Record("SYM" + std::to_string(i), i == 120 ? "abc" : "0.5"));
    }
    PositionTable table;
    const AlarmPassResult result = RunAlarmPass(records, table, kX, kTexts, kLocale);
    EXPECT_TRUE(result.error.empty());
    // The table has 100 entries, so records 0 to 99 step and the other 50 are passed over without
    // an error.
    ASSERT_EQ(result.steps.size(), 100u);
    EXPECT_EQ(result.steps.back().recordIndex, 99);
    EXPECT_EQ(result.rows.size(), 100u);
    EXPECT_EQ(result.rows.back().symbol, "SYM99");
}

TEST(AlarmEngine, ClearZeroesOnlyTheCurrentRecords) {
    struct Case {
        std::size_t records;
        int firstKept;
    };
    // With 150 records the clearing must stop at the end of the table, so firstKept is 100 and no
    // entry keeps its count. With none, all entries stay.
    for (const Case& c : {Case{5, 5}, Case{0, 0}, Case{150, 100}}) {
        SCOPED_TRACE(c.records);
        PositionTable table;
        for (int i = 0; i < PositionTable::kEntries; ++i) {
            // Any non-zero count would do, as it only has to differ from a cleared entry.
            table.SetCount(i, 7);
        }
        ClearPositions(table, c.records);
        for (int i = 0; i < PositionTable::kEntries; ++i) {
            EXPECT_EQ(table.Count(i), i < c.firstKept ? 0 : 7) << "entry " << i;
        }
    }
}

}  // namespace
}  // namespace orvanel
