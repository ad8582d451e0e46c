#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <string>

namespace orvanel {

// How long a statement waits for a file another connection holds before it fails as busy.
inline constexpr int kSqliteBusyTimeoutMs = 5000;

// Opens the SQLite file at path as the connection connectionName and switches it to write-ahead
// logging. The switch is the first statement and reads the file's header, so a file that is no
// database fails here, before anything is written. On failure *error holds what SQLite said; it
// is left invalid when Qt has no SQLite driver (kNoSqliteDriver says so). Paths are in the
// system's character set.
bool OpenSqliteFile(QSqlDatabase& db, const std::string& connectionName, const std::string& path,
                    QSqlError* error);

// Whether what SQLite reported says the file itself is damaged: not a database, or corrupt. Any
// other failure (busy, locked, read-only, a full disk, no permission, no driver) says the file
// cannot be used at this moment, and it must stay where it is.
bool IsSqliteDamage(const QSqlError& error);

inline constexpr const char* kNoSqliteDriver = "the SQLite driver of Qt is not installed";

}  // namespace orvanel
