/*
 * Builds a timestamped name for a file and moves the file there, followed by its SQLite journals.
 */
#include "base/FileAside.h"

#include <QFile>

namespace orvanel {

namespace {

QString FileName(const std::string& path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

}  // namespace

std::string AsidePath(const std::string& path, const char* label, const QDateTime& when) {
    return path + "." + label + "-" +
           when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")).toStdString();
}

std::string MoveFileAside(const std::string& path, const std::string& aside) {
    const QString from = FileName(path);
    const QString to = FileName(aside);
    QFile file(from);
    // QFile::rename does not overwrite, so an aside name already taken ends here as an error.
    if (!file.rename(to)) {
        return file.errorString().toLocal8Bit().toStdString();
    }
    // Only after the main file has moved: a failed move leaves the journals beside their database.
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString side = from + QLatin1String(suffix);
        if (QFile::exists(side) && !QFile::rename(side, to + QLatin1String(suffix))) {
            QFile::remove(side);
        }
    }
    return {};
}

}  // namespace orvanel
