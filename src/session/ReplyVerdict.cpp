#include "session/ReplyVerdict.h"

#include <cstdlib>

#include "signal/Error.h"
#include "signal/SignalConvert.h"
#include "signal/SignalRecord.h"

namespace orvanel {

ReplyVerdict JudgeReply(const std::optional<std::string>& heldTime, const std::string& payload,
                        int staleCount, const QLocale& locale) {
    ReplyVerdict verdict;
    verdict.staleCount = staleCount;
    if (payload.empty()) {
        verdict.outcome = ReplyOutcome::Empty;
        return verdict;
    }
    if (!heldTime) {
        return verdict;
    }
    const std::string newTime = ExtractField(payload, "Time");
    if (*heldTime == newTime) {
        verdict.staleCount = (staleCount + 1) % kStaleLimit;
        if (verdict.staleCount == 0) {
            verdict.outcome = ReplyOutcome::Stale;
            return verdict;
        }
    }
    try {
        const QDateTime newer = ParseMarketTime(newTime, locale);
        const QDateTime older = ParseMarketTime(*heldTime, locale);
        // Whole minutes only: a mirror a few seconds behind another is not stale.
        const qint64 minutes = std::llabs(newer.msecsTo(older)) / 60000;
        if (minutes > 0 && newer < older) {
            verdict.outcome = ReplyOutcome::Stale;
        }
    } catch (const Error& error) {
        verdict.outcome = ReplyOutcome::DataError;
        verdict.error = error.what();
    }
    return verdict;
}

}  // namespace orvanel
