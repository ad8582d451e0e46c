// "ord.bin" as found on disk: any length, any bytes. Loading reads the counts it holds and
// nothing beyond the table; saving writes the full table and gives the same counts back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "FuzzTempFile.h"
#include "base/Error.h"
#include "signal/PositionTable.h"

namespace {

using orvanel::PositionTable;

std::int32_t CountAt(std::string_view bytes, size_t entry) {
    const size_t offset = entry * PositionTable::kEntryBytes;
    std::uint32_t value = 0;
    for (size_t b = 0; b < 4; ++b) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + b]))
                 << (8 * b);
    }
    return static_cast<std::int32_t>(value);
}

// Entries whose four count bytes lie inside the first kFileBytes of bytes.
int EntriesCovered(std::string_view bytes) {
    const size_t usable = std::min(bytes.size(), PositionTable::kFileBytes);
    int covered = 0;
    while (covered < PositionTable::kEntries &&
           static_cast<size_t>(covered) * PositionTable::kEntryBytes + 4 <= usable) {
        ++covered;
    }
    return covered;
}

// Counts a table holds before loading; none of them is 0, so a tail the load wrongly zeroed shows.
std::int32_t Marker(int i) {
    return -7 * i - 1;
}

// Covered entries hold the counts of bytes; the others hold the markers, or 0 after a reset.
void Expect(const PositionTable& table, std::string_view bytes, bool keepsOthers) {
    const int covered = EntriesCovered(bytes);
    for (int i = 0; i < PositionTable::kEntries; ++i) {
        const std::int32_t want =
            i < covered ? CountAt(bytes, static_cast<size_t>(i)) : (keepsOthers ? Marker(i) : 0);
        if (table.Count(i) != want) {
            __builtin_trap();
        }
    }
}

void CheckSaved(const PositionTable& table) {
    const std::string saved = table.ToBytes();
    if (saved.size() != PositionTable::kFileBytes) {
        __builtin_trap();
    }
    for (int i = 0; i < PositionTable::kEntries; ++i) {
        const size_t offset = static_cast<size_t>(i) * PositionTable::kEntryBytes;
        if (CountAt(saved, static_cast<size_t>(i)) != table.Count(i) ||
            saved.find_first_not_of('\0', offset + 4) < offset + PositionTable::kEntryBytes) {
            __builtin_trap();
        }
    }
    PositionTable again;
    again.LoadBytes(saved);
    for (int i = 0; i < PositionTable::kEntries; ++i) {
        if (again.Count(i) != table.Count(i)) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::ScratchPath("ord.bin");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Loading over a table that already holds counts: the bytes win where they reach.
    PositionTable table;
    for (int i = 0; i < PositionTable::kEntries; ++i) {
        table.SetCount(i, Marker(i));
    }
    table.LoadBytes(bytes);
    Expect(table, bytes, true);
    CheckSaved(table);

    // The start-up reads the file over a fresh table; the shutdown writes it back.
    fuzz::WriteScratch(path, bytes);
    PositionTable fromFile;
    fromFile.SetCount(0, 99);
    try {
        if (!fromFile.LoadFile(path)) {
            __builtin_trap();
        }
        Expect(fromFile, bytes, false);
        fromFile.SaveFile(path);
        PositionTable reopened;
        reopened.LoadFile(path);
        Expect(reopened, fromFile.ToBytes(), false);
    } catch (const orvanel::Error& error) {
        // The file was just written into a private directory, so nothing excuses a refusal.
        std::fprintf(stderr, "ord.bin refused: %s\n", error.what());
        __builtin_trap();
    }
    return 0;
}
