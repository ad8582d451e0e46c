#pragma once

#include <QDateTime>
#include <QLocale>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

// The most records a reply may hold. A mirror gone wrong could otherwise fill the terminals'
// folders, the history and the symbol list with as many symbols as fit in a reply.
inline constexpr std::size_t kMaxReplyRecords = 1000;
inline constexpr const char* kTooManyRecordsMessage = "Reply holds more than 1,000 records";

// How far the market time may run ahead of the computer's UTC clock: time zones and a clock
// that is off by some minutes stay well inside it.
inline constexpr qint64 kMaxFutureSecs = 24 * 60 * 60;
inline constexpr const char* kFutureTimeMessage = "Market time is in the future";

// The records a payload holds (each ends with ")").
std::size_t CountRecords(std::string_view payload);

// The verdict on a payload, from the first held record's "Time" (nullopt while no records are
// held), the payload and the stale count so far. An empty payload is judged before staleness:
// compared against held records it would only fail the time conversion and keep the poll on a
// mirror that sends nothing.
//
// With nowUtc (the computer's clock), a payload is refused before anything else when it holds
// more than kMaxReplyRecords records, and its first time, which becomes the held time when it is
// taken, must convert and lie at most kMaxFutureSecs ahead of nowUtc. Otherwise a single reply
// from 2099, or one whose time cannot be read, would be held and make every later good reply
// look stale or unreadable until a restart.
ReplyVerdict JudgeReply(const std::optional<std::string>& heldTime, const std::string& payload,
                        int staleCount, const QLocale& locale = QLocale::system(),
                        const std::optional<QDateTime>& nowUtc = std::nullopt);

}  // namespace orvanel
