/*
 * Runs JudgeReply over two tables of replies, first without a clock and then against a fixed one,
 * and checks the outcome, the error text and, in the first table, the stale count. Payload builds
 * replies that differ in their time field, and Name turns outcomes into text so that a failed
 * comparison can be read. The count goes in as an argument and comes back in the verdict, so no
 * row depends on the one before it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "session/ReplyVerdict.h"

namespace orvanel {
namespace {

// Makes one record. Calls can be joined end to end to make a reply of several records, which the
// record limit cases rely on.
std::string Payload(const std::string& time) {
    return "Symbol=EURUSD,Signal=0.5,Price=1.2345,Time=" + time + ",Volume=1)";
}

const char* Name(ReplyOutcome outcome) {
    switch (outcome) {
        case ReplyOutcome::Accept:
            return "Accept";
        case ReplyOutcome::Stale:
            return "Stale";
        case ReplyOutcome::Empty:
            return "Empty";
        case ReplyOutcome::DataError:
            return "DataError";
    }
    // The switch has no default label, so a compiler that checks enum switches can report a
    // missing enumerator. This line serves values outside the cases above.
    return "?";
}

// Seeing the held time again adds one to the count, and the fifteenth time gives Stale and sets it
// back to 0: 13 becomes 14 and is accepted, 14 becomes Stale with 0. A newer time leaves the count
// as it was, so 9 stays 9.
TEST(ReplyVerdict, EveryCaseOfHeldTimePayloadAndStaleCount) {
    const std::string held = "2024.01.02 10:00:00";
    const struct {
        const char* name;
        std::optional<std::string> heldTime;
        std::string payload;
        int staleCount;
        ReplyOutcome outcome;
        int staleAfter;
        const char* error;
    } cases[] = {
        {"first poll takes anything", std::nullopt, Payload("garbage"), 3, ReplyOutcome::Accept, 3,
         ""},
        {"empty without records", std::nullopt, "", 0, ReplyOutcome::Empty, 0, ""},
        {"empty with records", held, "", 5, ReplyOutcome::Empty, 5, ""},
        {"newer time", held, Payload("2024.01.02 10:00:15"), 0, ReplyOutcome::Accept, 0, ""},
        {"same time counts", held, Payload(held), 0, ReplyOutcome::Accept, 1, ""},
        {"fourteenth same time", held, Payload(held), 13, ReplyOutcome::Accept, 14, ""},
        {"fifteenth same time leaves", held, Payload(held), 14, ReplyOutcome::Stale, 0, ""},
        {"count never resets on change", held, Payload("2024.01.02 10:01:00"), 9,
         ReplyOutcome::Accept, 9, ""},
        {"two minutes back", held, Payload("2024.01.02 09:58:00"), 0, ReplyOutcome::Stale, 0, ""},
        // One whole minute is enough; so is one not quite two.
        {"exactly a minute back", held, Payload("2024.01.02 09:59:00"), 0, ReplyOutcome::Stale, 0,
         ""},
        {"119 s back", held, Payload("2024.01.02 09:58:01"), 0, ReplyOutcome::Stale, 0, ""},
        {"59 s back is no whole minute", held, Payload("2024.01.02 09:59:01"), 0,
         ReplyOutcome::Accept, 0, ""},
        {"30 s back", held, Payload("2024.01.02 09:59:30"), 0, ReplyOutcome::Accept, 0, ""},
        {"a day back", held, Payload("2024.01.01 10:00:00"), 0, ReplyOutcome::Stale, 0, ""},
        {"bad new time", held, Payload("garbage"), 2, ReplyOutcome::DataError, 2,
         "'garbage' is not a valid date and time"},
        {"bad held time", std::string("x"), Payload(held), 0, ReplyOutcome::DataError, 0,
         "'x' is not a valid date and time"},
        // A repeated time is counted before the conversion that then fails.
        {"same bad time", std::string("x"), Payload("x"), 4, ReplyOutcome::DataError, 5,
         "'x' is not a valid date and time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No clock is passed here, so a first poll accepts even the time "garbage" and hands its
        // count of 3 back unchanged.
        const ReplyVerdict verdict = JudgeReply(c.heldTime, c.payload, c.staleCount, QLocale::c());
        EXPECT_STREQ(Name(verdict.outcome), Name(c.outcome));
        EXPECT_EQ(verdict.staleCount, c.staleAfter);
        EXPECT_EQ(verdict.error, c.error);
    }
}

// With a clock as last argument, a first poll must also carry a readable time that is not too far
// ahead.
TEST(ReplyVerdict, AgainstTheComputersClockFarFutureUnreadableAndTooLargeRepliesAreRefused) {
    // The clock is fixed so that the limit is too: 24 hours ahead is 2024.01.03 12:00:00, which
    // passes, while 12:00:01 does not.
    const QDateTime now(QDate(2024, 1, 2), QTime(12, 0), Qt::UTC);
    const std::string held = "2024.01.02 10:00:00";
    // These records are one minute newer than the held time, so only their number can decide the
    // verdict. One more record in the table below makes 1,001.
    std::string thousand;
    for (int i = 0; i < 1000; ++i) {
        thousand += Payload("2024.01.02 10:01:00");
    }
    const struct {
        const char* name;
        std::optional<std::string> heldTime;
        std::string payload;
        ReplyOutcome outcome;
        const char* error;
    } cases[] = {
        {"first poll, readable", std::nullopt, Payload(held), ReplyOutcome::Accept, ""},
        {"first poll, unreadable", std::nullopt, Payload("garbage"), ReplyOutcome::DataError,
         "'garbage' is not a valid date and time"},
        {"first poll, 2099", std::nullopt, Payload("2099.01.01 00:00:00"), ReplyOutcome::DataError,
         "Market time is in the future"},
        {"24 hours ahead is allowed", std::nullopt, Payload("2024.01.03 12:00:00"),
         ReplyOutcome::Accept, ""},
        {"one second more is not", std::nullopt, Payload("2024.01.03 12:00:01"),
         ReplyOutcome::DataError, "Market time is in the future"},
        {"held, 2099", held, Payload("2099.01.01 00:00:00"), ReplyOutcome::DataError,
         "Market time is in the future"},
        {"1,000 records", held, thousand, ReplyOutcome::Accept, ""},
        {"1,001 records", held, thousand + Payload("2024.01.02 10:01:00"), ReplyOutcome::DataError,
         "Reply holds more than 1,000 records"},
        {"empty stays empty", std::nullopt, "", ReplyOutcome::Empty, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplyVerdict verdict = JudgeReply(c.heldTime, c.payload, 0, QLocale::c(), now);
        EXPECT_STREQ(Name(verdict.outcome), Name(c.outcome));
        EXPECT_EQ(verdict.error, c.error);
    }
}

}  // namespace
}  // namespace orvanel
