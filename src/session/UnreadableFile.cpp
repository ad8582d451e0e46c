/*
 * Holds the path of a file and a dated second name for it, and moves the file there just before a
 * save would replace it; a failed move throws, so the caller's write is not reached.
 */
#include "session/UnreadableFile.h"

#include <QFile>

#include "base/Error.h"
#include "base/FileAside.h"

namespace orvanel {

namespace {

QString FileName(const std::string& path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

}  // namespace

void UnreadableFile::Keep(const std::string& path, const QDateTime& when) {
    path_ = path;
    // The name carries the time passed in here, not that of the move; its dashes avoid colons,
    // which Windows file names cannot hold.
    aside_ =
        path + ".unreadable-" + when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")).toStdString();
}

void UnreadableFile::MoveAsideBeforeWrite() {
    if (!Kept()) {
        return;
    }
    // Gone meanwhile (the user moved it): there is nothing left to protect.
    if (QFile::exists(FileName(path_))) {
        if (const std::string reason = MoveFileAside(path_, aside_); !reason.empty()) {
            throw Error("Cannot move " + path_ + " to " + aside_ + ": " + reason +
                        "; the file is left as it is and not written");
        }
    }
    // A throw above skips this, so both names stay set for another attempt.
    path_.clear();
}

}  // namespace orvanel
