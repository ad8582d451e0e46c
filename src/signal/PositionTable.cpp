/*
 * Keeps the counts in memory and converts them to and from the fixed byte layout of the ledger
 * file. LoadFile feeds what it reads to LoadBytes, and SaveFile hands the output of ToBytes to the
 * atomic writer. Changes made through SetCount or Reset reach the disk only with SaveFile.
 */
#include "signal/PositionTable.h"

#include <QFile>

#include "base/AtomicFile.h"
#include "base/Error.h"

namespace orvanel {

namespace {

QString FileName(const std::string& path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

}  // namespace

std::int32_t PositionTable::Count(int i) const {
    return HasEntry(i) ? entries_[static_cast<std::size_t>(i)].count : 0;
}

void PositionTable::SetCount(int i, std::int32_t count) {
    if (HasEntry(i)) {
        entries_[static_cast<std::size_t>(i)].count = count;
    }
}

void PositionTable::Reset() {
    entries_.fill(PositionEntry{});
}

void PositionTable::LoadBytes(std::string_view bytes) {
    if (bytes.size() > kFileBytes) {
        bytes = bytes.substr(0, kFileBytes);
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::size_t offset = i * kEntryBytes;
        // With 50 bytes, entries 0 and 1 load (offsets 0 and 24), but entry 2 would need bytes 48
        // to 51, so the loop ends there.
        if (offset + 4 > bytes.size()) {
            break;
        }
        std::uint32_t value = 0;
        for (std::size_t b = 0; b < 4; ++b) {
            // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended
            // over the higher bytes.
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + b]))
                     << (8 * b);
        }
        entries_[i].count = static_cast<std::int32_t>(value);
    }
}

std::string PositionTable::ToBytes() const {
    // The zero fill supplies the reserved bytes; the loop writes only the first 4 of each entry.
    std::string bytes(kFileBytes, '\0');
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto value = static_cast<std::uint32_t>(entries_[i].count);
        for (std::size_t b = 0; b < 4; ++b) {
            bytes[i * kEntryBytes + b] = static_cast<char>((value >> (8 * b)) & 0xFFu);
        }
    }
    return bytes;
}

bool PositionTable::LoadFile(const std::string& path) {
    // Comes first because LoadBytes leaves entries it does not reach alone; a short file would
    // otherwise keep old counts. After a throw the table is all zeros.
    Reset();
    QFile file(FileName(path));
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error("Cannot open file " + path);
        }
        const QByteArray bytes = file.read(static_cast<qint64>(kFileBytes));
        // A failed read can also return no bytes, so the error state is what tells it from an
        // empty file.
        if (file.error() != QFileDevice::NoError) {
            throw Error("Cannot read file " + path);
        }
        LoadBytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        return true;
    }
    // NewOnly: a file that appeared meanwhile is refused rather than emptied.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw Error("Cannot create file " + path);
    }
    return false;
}

void PositionTable::SaveFile(const std::string& path) const {
    const std::string error = WriteFileAtomically(path, ToBytes());
    if (!error.empty()) {
        throw Error(error);
    }
}

}  // namespace orvanel
