// A snapshot as a follower reads it from Redis, stored under the key or published on the
// channel, where anyone who can write to that Redis may have put anything. The decoder must
// refuse what it refuses with a reason, and a snapshot it takes must go out in a SOAP answer
// that the client reads back as the very payload: well-formed XML, whatever bytes came in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/Error.h"
#include "feed/SoapClient.h"
#include "service/SnapshotCodec.h"
#include "service/SoapMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvanel::service;
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    std::string reason;
    const auto snapshot = DecodeSnapshot(message, reason);
    if (!snapshot) {
        if (reason.empty() || reason.size() > 256) {
            __builtin_trap();
        }
        return 0;
    }
    if (snapshot->payload.empty() || snapshot->payload.size() > kMaxSnapshotPayload ||
        message.find(snapshot->payload) == std::string_view::npos) {
        __builtin_trap();
    }
    // What the source publishes again decodes to the same snapshot.
    const auto again =
        DecodeSnapshot(EncodeSnapshot(snapshot->marketTime, snapshot->payload), reason);
    if (!again || again->marketTime != snapshot->marketTime ||
        again->payload != snapshot->payload) {
        __builtin_trap();
    }
    try {
        if (orvanel::ReadSignalResult(BuildSignalResponse(snapshot->payload)) !=
            snapshot->payload) {
            __builtin_trap();
        }
    } catch (const orvanel::Error&) {
        __builtin_trap();
    }
    return 0;
}
