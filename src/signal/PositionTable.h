#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvanel {

// Net position of one symbol in steps: > 0 long, < 0 short, 0 flat.
struct PositionEntry {
    std::int32_t count = 0;
};

// The position ledger: one entry per record position of the signal list (entry i belongs to
// whatever symbol is record i). On disk ("ord.bin") each entry is 24 bytes: the count as a
// little-endian 32-bit integer and 20 reserved bytes, written as zeros and never read.
class PositionTable {
public:
    static constexpr int kEntries = 100;
    static constexpr std::size_t kEntryBytes = 24;
    static constexpr std::size_t kFileBytes = 2400;

    // Indices outside the table read as 0 and are never written.
    std::int32_t Count(int i) const;
    void SetCount(int i, std::int32_t count);
    static bool HasEntry(int i) { return i >= 0 && i < kEntries; }

    void Reset();

    // Reads the counts bytes holds, in entry order, up to kFileBytes; entries it does not reach
    // (and one whose 4 count bytes are not all present) keep their counts.
    void LoadBytes(std::string_view bytes);
    // Exactly kFileBytes.
    std::string ToBytes() const;

    // Resets the table; then reads an existing file over it and returns true, or creates the
    // missing file empty and returns false. Throws Error("Cannot open file <path>") or
    // Error("Cannot create file <path>"). path is in the system's character set.
    bool LoadFile(const std::string& path);
    // Replaces the file atomically with ToBytes(); throws Error with the reason on failure.
    void SaveFile(const std::string& path) const;

private:
    std::array<PositionEntry, kEntries> entries_{};
};

}  // namespace orvanel
