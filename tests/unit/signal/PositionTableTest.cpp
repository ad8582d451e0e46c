/*
 * Checks how a table of signed counts, indexed 0 to 99, goes to and from its binary file. Each
 * entry takes 24 bytes: a 32-bit little-endian count, then 20 reserved bytes. The file tests build
 * raw bytes, write them in a temporary directory and compare what loading or saving makes of them,
 * so the layout is pinned byte by byte and not only by a round trip. The last test needs no file
 * and covers indices outside the range.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/Error.h"
#include "signal/PositionTable.h"

namespace orvanel {
namespace {

std::string EntryBytes(std::int32_t count) {
    std::string bytes(PositionTable::kEntryBytes, '\x5A');  // reserved bytes are never read
    // Going through the unsigned type gives the shifts plain bit semantics for negative counts: -3
    // becomes 0xFFFFFFFD and is stored as FD FF FF FF.
    const auto value = static_cast<std::uint32_t>(count);
    for (int b = 0; b < 4; ++b) {
        bytes[b] = static_cast<char>(value >> (8 * b));
    }
    return bytes;
}

class PositionTableFile : public ::testing::Test {
protected:
    std::string PathOf(const char* name) const { return dir_.filePath(name).toStdString(); }

    void Write(const std::string& path, const std::string& bytes) {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    // Returns a value, so it has to use EXPECT: gtest's ASSERT macros return void and would not
    // compile here.
    std::string Read(const std::string& path) {
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll().toStdString();
    }

    QTemporaryDir dir_;
};

TEST_F(PositionTableFile, AMissingFileIsCreatedEmpty) {
    const std::string path = PathOf("ord.bin");
    PositionTable table;
    table.SetCount(4, 9);
    // False tells the caller that there was no file to read; the 9 set before must be gone even
    // so.
    EXPECT_FALSE(table.LoadFile(path));
    EXPECT_EQ(table.Count(4), 0);
    ASSERT_TRUE(QFile::exists(QString::fromStdString(path)));
    EXPECT_EQ(Read(path).size(), 0u);
}

TEST_F(PositionTableFile, ReadsTheEntriesTheFileHolds) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::pair<int, std::int32_t>> expected;  // every other entry reads 0
    };
    const std::string two = EntryBytes(5) + EntryBytes(-3);
    // Entry i starts at byte 24 * i. 28 bytes hold entry 0 and the four count bytes of entry 1; 26
    // bytes cut that count in half, so it is dropped. 2376 = 99 * 24 puts the 7 in the last entry,
    // and bytes from 2400 on are ignored.
    const Case cases[] = {
        {"empty", "", {}},
        {"one entry and a whole count", two.substr(0, 28), {{0, 5}, {1, -3}}},
        {"one entry and part of a count", two.substr(0, 26), {{0, 5}}},
        {"full", std::string(2376, '\0') + EntryBytes(7), {{99, 7}}},
        {"longer", std::string(2376, '\0') + EntryBytes(7) + EntryBytes(8) + "xyz", {{99, 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = PathOf(c.name);
        Write(path, c.bytes);
        PositionTable table;
        table.SetCount(50, 1);  // loading starts from an empty table
        EXPECT_TRUE(table.LoadFile(path));
        for (int i = 0; i < PositionTable::kEntries; ++i) {
            std::int32_t expected = 0;
            for (const auto& [index, count] : c.expected) {
                if (index == i) {
                    expected = count;
                }
            }
            EXPECT_EQ(table.Count(i), expected) << "entry " << i;
        }
        EXPECT_EQ(Read(path), c.bytes) << "loading never changes the file";
    }
}

TEST_F(PositionTableFile, SavesLittleEndianCountsWithZeroReservedBytes) {
    const std::string path = PathOf("ord.bin");
    PositionTable table;
    table.SetCount(0, 1);
    table.SetCount(1, -1);
    table.SetCount(99, 0x01020304);
    table.SaveFile(path);

    const std::string bytes = Read(path);
    ASSERT_EQ(bytes.size(), PositionTable::kFileBytes);
    std::string expected(PositionTable::kFileBytes, '\0');
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    expected.replace(0, 4, "\x01\x00\x00\x00", 4);
    expected.replace(24, 4, "\xFF\xFF\xFF\xFF", 4);
    expected.replace(99 * 24, 4, "\x04\x03\x02\x01", 4);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(table.ToBytes(), expected);

    PositionTable loaded;
    EXPECT_TRUE(loaded.LoadFile(path));
    EXPECT_EQ(loaded.ToBytes(), expected);
}

TEST_F(PositionTableFile, ReportsFilesItCannotOpenOrCreate) {
    PositionTable table;
    const std::string directory = PathOf("sub");
    ASSERT_TRUE(QDir(dir_.path()).mkdir("sub"));
    // EXPECT_THROW checks only the type, so the inner catch compares the message and then throws
    // the error on.
    EXPECT_THROW(
        {
            try {
                table.LoadFile(directory);
            } catch (const Error& e) {
                EXPECT_EQ(std::string(e.what()), "Cannot open file " + directory);
                throw;
            }
        },
        Error);

    const std::string unreachable = PathOf("missing/ord.bin");
    EXPECT_THROW(
        {
            try {
                table.LoadFile(unreachable);
            } catch (const Error& e) {
                EXPECT_EQ(std::string(e.what()), "Cannot create file " + unreachable);
                throw;
            }
        },
        Error);
    EXPECT_THROW(table.SaveFile(unreachable), Error);
}

TEST(PositionTable, NeverTouchesIndicesOutsideTheTable) {
    PositionTable table;
    // -1 and 100 are the nearest misses on either side of the table.
    for (int i : {-1, 100, 150, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
        EXPECT_FALSE(PositionTable::HasEntry(i));
        table.SetCount(i, 5);
        EXPECT_EQ(table.Count(i), 0);
    }
    EXPECT_EQ(table.ToBytes(), std::string(PositionTable::kFileBytes, '\0'));
    EXPECT_TRUE(PositionTable::HasEntry(0));
    EXPECT_TRUE(PositionTable::HasEntry(99));
}

}  // namespace
}  // namespace orvanel
