#include "base/SqliteFile.h"

#include <QSqlQuery>

namespace orvanel {

bool OpenSqliteFile(QSqlDatabase& db, const std::string& connectionName, const std::string& path,
                    QSqlError* error) {
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                   QString::fromStdString(connectionName));
    if (!db.isValid()) {
        *error = QSqlError();
        return false;
    }
    db.setDatabaseName(QString::fromLocal8Bit(path));
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyTimeoutMs));
    if (!db.open()) {
        *error = db.lastError();
        return false;
    }
    QSqlQuery mode(db);
    if (!mode.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !mode.next()) {
        *error = mode.lastError();
        return false;
    }
    return true;
}

bool IsSqliteDamage(const QSqlError& error) {
    if (!error.isValid()) {
        return false;
    }
    // Qt's driver gives SQLite's extended result code; its low byte is the primary code.
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    if (!ok) {
        return false;
    }
    constexpr int kSqliteCorrupt = 11;
    constexpr int kSqliteNotADatabase = 26;
    const int primary = code & 0xff;
    return primary == kSqliteCorrupt || primary == kSqliteNotADatabase;
}

}  // namespace orvanel
