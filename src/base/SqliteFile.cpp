/*
 * Sets up one named Qt connection in steps, returning at the first that fails and leaving db
 * assigned even then.
 */
#include "base/SqliteFile.h"

#include <QSqlQuery>

namespace orvanel {

bool OpenSqliteFile(QSqlDatabase& db, const std::string& connectionName, const std::string& path,
                    QSqlError* error) {
    // Qt replaces a connection already registered under this name.
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                   QString::fromStdString(connectionName));
    if (!db.isValid()) {
        *error = QSqlError();
        return false;
    }
    db.setDatabaseName(QString::fromLocal8Bit(path));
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

}  // namespace orvanel
