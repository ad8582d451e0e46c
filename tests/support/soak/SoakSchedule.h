#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel::soak {

// What the misbehaving mirror does with one SOAP request.
enum class ReplyKind {
    Good,          // the next market snapshot, its time one minute on
    Drop,          // the connection closed without a byte
    Reset,         // the connection reset (RST) after the request was read
    Stall,         // half a reply, then silence until the client gives up
    Junk,          // a 200 whose body is random bytes, no XML
    EmptyPayload,  // a well-formed reply with an empty result
    StaleTime,     // the last good payload again, byte for byte
    OlderTime,     // a payload five minutes older than the last good one, other signals
    SoapFault,     // a 500 carrying a SOAP fault
    Oversized,     // a 9 MiB body (length announced or not, in turn)
    Unterminated,  // a 2 MB payload without ")" whose time field runs through it
};

inline constexpr int kReplyKinds = 11;

// "good", "drop", ... as the summaries print them.
std::string_view KindName(ReplyKind kind);

// Polls of these kinds end as "Disconnect!" with one error-log line each; the others end without
// a line (an empty payload is a data error, a stale or older one leaves the mirror or repeats).
bool EndsInDisconnect(ReplyKind kind);

// The reply kinds of polls 0, 1, 2, ... drawn one by one, for a mirror that runs as long as its
// client does. With failEvery, every failEvery-th reply fails instead, in turn one of the
// failures that end at once (no stall, no large body), and the rest are good: a steady market
// for a long run rather than a storm.
class SoakSchedule {
public:
    explicit SoakSchedule(std::uint32_t seed, int failEvery = 0);
    ReplyKind Next();

private:
    std::mt19937 random_;
    bool first_ = true;
    int failEvery_ = 0;
    long drawn_ = 0;
};

// The first polls of a SoakSchedule: 70 % good, the rest spread evenly over the
// ten failures. Poll 0 is always good, so the client holds records before the first stale or older
// reply. The same seed gives the same schedule on every platform (raw mt19937 output, no
// library distribution).
std::vector<ReplyKind> MakeSchedule(std::uint32_t seed, int polls);

// How many entries of schedule[0, count) are of each kind, indexed by the kind's number.
std::vector<int> CountKinds(const std::vector<ReplyKind>& schedule, int count);

}  // namespace orvanel::soak
