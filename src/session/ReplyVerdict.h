#pragma once

#include <QLocale>
#include <optional>
#include <string>

namespace orvanel {

// What a poll does with a payload the mirror sent.
enum class ReplyOutcome {
    // Take the records: terminal files, symbol list, display and alarms follow.
    Accept,
    // The mirror repeats itself or has gone back in time: move to the next one, show its index.
    Stale,
    // The mirror sent nothing: "Data Error!" and move to the next one.
    Empty,
    // The payload cannot be judged (a time that does not convert): the poll fails.
    DataError,
};

struct ReplyVerdict {
    ReplyOutcome outcome = ReplyOutcome::Accept;
    // The stale count after this reply (counted modulo 15 over the life of the process).
    int staleCount = 0;
    // DataError only: the message for the status line's error log.
    std::string error;
};

// Polls with an unchanged first-record time after which a mirror is left.
inline constexpr int kStaleLimit = 15;

// The verdict on a payload, from the first held record's "Time" (nullopt while no records are
// held), the payload and the stale count so far. An empty payload is judged before staleness:
// compared against held records it would only fail the time conversion and keep the poll on a
// mirror that sends nothing.
ReplyVerdict JudgeReply(const std::optional<std::string>& heldTime, const std::string& payload,
                        int staleCount, const QLocale& locale = QLocale::system());

}  // namespace orvanel
