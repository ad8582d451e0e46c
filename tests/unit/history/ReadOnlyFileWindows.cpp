#include "ReadOnlyFile.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

namespace orvanel {
namespace {

// Whether SQLite itself can still write the file: under Wine run by root the attribute becomes a
// mode that root passes by, and then there is no read-only file to test against.
bool SqliteCanWrite(const std::string& path) {
    const QString name = QStringLiteral("orvanel-read-only-probe");
    bool wrote = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QString::fromLocal8Bit(path));
        if (db.open()) {
            QSqlQuery query(db);
            wrote = query.exec(QStringLiteral("BEGIN IMMEDIATE")) &&
                    query.exec(QStringLiteral("CREATE TABLE orvanel_probe(x)"));
            query.exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return wrote;
}

}  // namespace

// The file's read-only attribute, which Qt sets from the owner's write permission.
ReadOnlyFile::ReadOnlyFile(const std::string& path) : path_(path) {
    ok_ = Set(true);
    if (ok_ && SqliteCanWrite(path_)) {
        Release();
    }
}

void ReadOnlyFile::Release() {
    if (ok_) {
        ok_ = false;
        Set(false);
    }
}

bool ReadOnlyFile::Set(bool readOnly) const {
    const QFileDevice::Permissions read = QFileDevice::ReadOwner | QFileDevice::ReadUser;
    const QFileDevice::Permissions write = QFileDevice::WriteOwner | QFileDevice::WriteUser;
    return QFile::setPermissions(QString::fromLocal8Bit(path_), readOnly ? read : read | write);
}

}  // namespace orvanel
