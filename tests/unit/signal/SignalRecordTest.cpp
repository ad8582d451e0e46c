#include <gtest/gtest.h>

#include "signal/SignalRecord.h"

namespace orvanel {
namespace {

TEST(ExtractField, FollowsThePositionRules) {
    struct Case {
        const char* text;
        const char* key;
        const char* expected;
    };
    const std::string record = "Symbol=EURUSD,Signal=-0.375,Price=1.4521,Time=T1,X=1)";
    const Case cases[] = {
        {record.c_str(), "Symbol", "EURUSD"},
        {record.c_str(), "Signal", "-0.375"},
        {record.c_str(), "Price", "1.4521"},
        {record.c_str(), "Time", "T1"},
        // The last field ends at ")" when no "," follows.
        {"Time=T1,Signal=0.5)", "Signal", "0.5"},
        // Any single separator character is skipped.
        {"(Symbol:GBPUSD,X)", "Symbol", "GBPUSD"},
        // q - 2 <= 0: empty value, delimiter right after the key, no delimiter at all.
        {"A=,B=1)", "A", ""},
        {"A,B=1)", "A", ""},
        {"A=1", "A", ""},
        {"B=1)A", "A", ""},
        // An absent key starts the value search at 1-based position length(key): meaningless,
        // but fixed by the rules and never out of bounds.
        {"Symbol=EURUSD,Signal=1)", "Price", "l=EURUSD"},
        {"A)", "Signal", ""},
        {"", "Time", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.key);
        EXPECT_EQ(ExtractField(c.text, c.key), c.expected);
    }
}

TEST(ExtractField, ReadsTheFirstRecordOfAWholePayload) {
    const std::string payload =
        "(Symbol=EURUSD,Signal=0.5,Time=2026.12.15 10:30,Price=1.1)"
        "(Symbol=GBPUSD,Signal=-0.5,Time=2026.12.15 10:31,Price=1.2)";
    EXPECT_EQ(ExtractField(payload, "Time"), "2026.12.15 10:30");
    EXPECT_EQ(ExtractField(payload, "Symbol"), "EURUSD");

    // "Time" as the last field of the first record runs on into the next record.
    const std::string lastField = "(Symbol=A,Time=T1)(Symbol=B,Time=T2,X=1)";
    EXPECT_EQ(ExtractField(lastField, "Time"), "T1)(Symbol=B");
}

TEST(SplitRecords, CutsAfterEveryClosingBracket) {
    struct Case {
        const char* payload;
        SignalList expected;
    };
    const Case cases[] = {
        {"(A=1)(B=2)x", {"(A=1)", "(B=2)"}},
        {"(A=1)\r\n(B=2)", {"(A=1)", "\r\n(B=2)"}},
        {"(A=1,B=2", {}},
        {"", {}},
        {"))", {")", ")"}},
        {"(A=1)(A=1)", {"(A=1)", "(A=1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(SplitRecords(c.payload), c.expected);
    }
}

// Records are views into the payload the list keeps: they outlive the caller's text, copies share
// it, and a list that grows leaves its copies as they were.
TEST(SignalList, KeepsItsPayloadAliveAndCopiesApart) {
    SignalList records;
    {
        std::string payload = "(Symbol=EURUSD,Signal=0.5)(Symbol=GBPUSD,Signal=-0.5)tail";
        records = SplitRecords(payload);
        payload.assign(payload.size(), 'x');
    }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], "(Symbol=GBPUSD,Signal=-0.5)");
    EXPECT_EQ(ExtractFieldView(records.front(), "Signal"), "0.5");

    const SignalList copy = records;
    records.push_back("(Symbol=USDJPY,Signal=0)");
    EXPECT_EQ(copy, (SignalList{"(Symbol=EURUSD,Signal=0.5)", "(Symbol=GBPUSD,Signal=-0.5)"}));
    EXPECT_EQ(records.size(), 3u);
    EXPECT_EQ(records.back(), "(Symbol=USDJPY,Signal=0)");
    EXPECT_EQ(records[0], copy[0]);

    std::vector<std::string> seen(records.begin(), records.end());
    EXPECT_EQ(seen.size(), 3u);
    records.clear();
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(copy.size(), 2u);
}

TEST(ShortSymbol, KeepsAtMostSixCharacters) {
    EXPECT_EQ(ShortSymbol("(Symbol=EURUSDm,Signal=1)"), "EURUSD");
    EXPECT_EQ(ShortSymbol("(Symbol=EURUSD,Signal=1)"), "EURUSD");
    EXPECT_EQ(ShortSymbol("(Symbol=XAU,Signal=1)"), "XAU");
}

}  // namespace
}  // namespace orvanel
