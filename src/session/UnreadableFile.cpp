#include "session/UnreadableFile.h"

#include <QFile>

#include "base/Error.h"

namespace orvanel {

namespace {

QString FileName(const std::string& path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

}  // namespace

void UnreadableFile::Keep(const std::string& path, const QDateTime& when) {
    path_ = path;
    aside_ =
        path + ".unreadable-" + when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")).toStdString();
}

void UnreadableFile::MoveAsideBeforeWrite() {
    if (!Kept()) {
        return;
    }
    QFile file(FileName(path_));
    // Gone meanwhile (the user moved it): there is nothing left to protect.
    if (file.exists() && !file.rename(FileName(aside_))) {
        throw Error("Cannot move " + path_ + " to " + aside_ + ": " +
                    file.errorString().toLocal8Bit().toStdString() +
                    "; the file is left as it is and not written");
    }
    path_.clear();
}

}  // namespace orvanel
