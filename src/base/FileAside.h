#pragma once

#include <QDateTime>
#include <string>

namespace orvanel {

// Where a file that cannot be used is kept: "<path>.<label>-yyyy-MM-dd_HH-mm-ss" beside it, so
// its bytes survive and a new file can take its name.
std::string AsidePath(const std::string& path, const char* label, const QDateTime& when);

// Renames path to aside. The journal files of an SQLite database beside it ("-wal", "-shm")
// belong to the file moved and go with it (or are removed when they cannot), so a new file never
// picks them up. Returns the empty text, or the reason the file could not be moved. Paths are in
// the system's character set.
std::string MoveFileAside(const std::string& path, const std::string& aside);

}  // namespace orvanel
