#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel::service {

// The longest payload a snapshot may carry, and the longest message that can hold one (the
// first line, "orvanel-snapshot 1 " and a market time, comes before it).
inline constexpr std::size_t kMaxSnapshotPayload = 1024 * 1024;
inline constexpr std::size_t kMaxSnapshotMessage = kMaxSnapshotPayload + 64;

// A snapshot as it travels between processes: the payload and its market time.
struct SnapshotMessage {
    std::int64_t marketTime = 0;  // unix seconds, GMT
    std::string payload;
};

// "orvanel-snapshot 1 <market time>\n<payload>": the value stored under the key and the
// message published on the channel are the same bytes.
std::string EncodeSnapshot(std::int64_t marketTime, std::string_view payload);

// Reads a message and checks that its payload is made of records the client can read, in
// UTF-8 that an XML answer can carry; on failure returns nothing and says why in reason (never
// quoting more than a short excerpt).
std::optional<SnapshotMessage> DecodeSnapshot(std::string_view message, std::string& reason);

}  // namespace orvanel::service
