/*
 * Chooses what the mirror answers, one reply at a time or as a list made in advance. Next either
 * counts its calls and fails at fixed intervals, leaving the random generator alone, or draws a
 * roll from the seed; MakeSchedule uses the second way. Both the roll's mapping and the index in
 * CountKinds rest on the numeric values of ReplyKind, so reordering its entries changes schedules
 * and counts.
 */
#include "SoakSchedule.h"

#include <algorithm>
#include <iterator>

namespace orvanel::soak {

std::string_view KindName(ReplyKind kind) {
    switch (kind) {
        case ReplyKind::Good:
            return "good";
        case ReplyKind::Drop:
            return "drop";
        case ReplyKind::Reset:
            return "reset";
        case ReplyKind::Stall:
            return "stall";
        case ReplyKind::Junk:
            return "junk";
        case ReplyKind::EmptyPayload:
            return "empty";
        case ReplyKind::StaleTime:
            return "stale";
        case ReplyKind::OlderTime:
            return "older";
        case ReplyKind::SoapFault:
            return "fault";
        case ReplyKind::Oversized:
            return "oversized";
        case ReplyKind::Unterminated:
            return "unterminated";
    }
    return "?";
}

bool EndsInDisconnect(ReplyKind kind) {
    switch (kind) {
        case ReplyKind::Good:
        case ReplyKind::EmptyPayload:
        case ReplyKind::StaleTime:
        case ReplyKind::OlderTime:
            return false;
        // A kind added to the enum counts as a disconnect until it is listed above.
        default:
            return true;
    }
}

SoakSchedule::SoakSchedule(std::uint32_t seed, int failEvery)
    : random_(seed), failEvery_(failEvery) {}

ReplyKind SoakSchedule::Next() {
    if (failEvery_ > 0) {
        static constexpr ReplyKind kQuickFailures[] = {ReplyKind::Drop, ReplyKind::Reset,
                                                       ReplyKind::Junk, ReplyKind::SoapFault,
                                                       ReplyKind::EmptyPayload};
        const long at = ++drawn_;
        if (at % failEvery_ != 0) {
            return ReplyKind::Good;
        }
        // With failEvery 3, calls 3 and 6 give Drop and Reset, and call 18 is the sixth failure,
        // which starts again at Drop.
        return kQuickFailures[(at / failEvery_ - 1) % std::size(kQuickFailures)];
    }
    // 0..69 good, then 3 per failure kind: 70 + 10 × 3 = 100. The roll is drawn for poll 0 too,
    // so forcing it good does not shift the rest of the schedule.
    const std::uint32_t roll = static_cast<std::uint32_t>(random_() % 100);
    if (first_ || roll < 70) {
        first_ = false;
        return ReplyKind::Good;
    }
    // Rolls 70 ... 72 give 1 (Drop), and 97 ... 99 give 10 (Unterminated).
    return static_cast<ReplyKind>(1 + (roll - 70) / 3);
}

std::vector<ReplyKind> MakeSchedule(std::uint32_t seed, int polls) {
    SoakSchedule stream(seed);
    std::vector<ReplyKind> schedule;
    // A negative count would turn into a huge size in the cast, so it is raised to 0 first.
    schedule.reserve(static_cast<std::size_t>(std::max(polls, 0)));
    for (int i = 0; i < polls; ++i) {
        schedule.push_back(stream.Next());
    }
    return schedule;
}

std::vector<int> CountKinds(const std::vector<ReplyKind>& schedule, int count) {
    std::vector<int> counts(kReplyKinds, 0);
    // A count past the end is cut to the schedule's length; a negative one leaves all counts at 0.
    const int limit = std::min<int>(count, static_cast<int>(schedule.size()));
    for (int i = 0; i < limit; ++i) {
        ++counts[static_cast<std::size_t>(schedule[static_cast<std::size_t>(i)])];
    }
    return counts;
}

}  // namespace orvanel::soak
