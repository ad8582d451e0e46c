/*
 * Judges a mirror's payload without keeping state: the held time and stale count come in as
 * arguments, and the new count goes out in the verdict. Emptiness and the record count are checked
 * first, then the payload's time is compared with the clock and the held time. A payload that no
 * check turns down keeps the default outcome, Accept.
 */
#include "session/ReplyVerdict.h"

#include <algorithm>
#include <cstdlib>

#include "base/Error.h"
#include "base/LocaleConvert.h"
#include "signal/SignalRecord.h"

namespace orvanel {

namespace {

// The market time is the exchange's GMT: its date and time are read as UTC.
bool IsInTheFuture(const QDateTime& market, const QDateTime& nowUtc) {
    const QDateTime asUtc(market.date(), market.time(), Qt::UTC);
    // Exactly 24 hours ahead still passes.
    return nowUtc.toUTC().secsTo(asUtc) > kMaxFutureSecs;
}

}  // namespace

std::size_t CountRecords(std::string_view payload) {
    return static_cast<std::size_t>(std::count(payload.begin(), payload.end(), ')'));
}

ReplyVerdict JudgeReply(const std::optional<std::string>& heldTime, const std::string& payload,
                        int staleCount, const QLocale& locale,
                        const std::optional<QDateTime>& nowUtc) {
    ReplyVerdict verdict;
    verdict.staleCount = staleCount;
    if (payload.empty()) {
        verdict.outcome = ReplyOutcome::Empty;
        return verdict;
    }
    const auto fail = [&verdict](std::string message) {
        verdict.outcome = ReplyOutcome::DataError;
        verdict.error = std::move(message);
        return verdict;
    };
    if (nowUtc && CountRecords(payload) > kMaxReplyRecords) {
        return fail(kTooManyRecordsMessage);
    }
    const std::string newTime = ExtractField(payload, "Time");
    if (!heldTime) {
        if (nowUtc) {
            try {
                if (IsInTheFuture(ParseMarketTime(newTime, locale), *nowUtc)) {
                    return fail(kFutureTimeMessage);
                }
            } catch (const Error& error) {
                return fail(error.what());
            }
        }
        return verdict;
    }
    if (*heldTime == newTime) {
        // A count of 14 becomes 0 here and gives Stale; a lower one goes on to the time checks
        // below, and a changed time leaves the count as it was.
        verdict.staleCount = (staleCount + 1) % kStaleLimit;
        if (verdict.staleCount == 0) {
            verdict.outcome = ReplyOutcome::Stale;
            return verdict;
        }
    }
    try {
        const QDateTime newer = ParseMarketTime(newTime, locale);
        const QDateTime older = ParseMarketTime(*heldTime, locale);
        if (nowUtc && IsInTheFuture(newer, *nowUtc)) {
            return fail(kFutureTimeMessage);
        }
        // Whole minutes only: a mirror a few seconds behind another is not stale.
        const qint64 minutes = std::llabs(newer.msecsTo(older)) / 60000;
        // Going back 59 seconds gives 0 minutes and is accepted, 60 seconds gives 1 and is Stale;
        // minutes has no sign, so the second test supplies the direction.
        if (minutes > 0 && newer < older) {
            verdict.outcome = ReplyOutcome::Stale;
        }
    } catch (const Error& error) {
        return fail(error.what());
    }
    return verdict;
}

}  // namespace orvanel
