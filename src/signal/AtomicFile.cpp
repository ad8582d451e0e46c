#include "signal/AtomicFile.h"

#include <QFile>
#include <QSaveFile>

namespace orvanel {

std::string WriteFileAtomically(const std::string& path, std::string_view data) {
    const QString name =
        QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly)) {
        return "Cannot create file " + path + ": " + file.errorString().toLocal8Bit().toStdString();
    }
    const qint64 size = static_cast<qint64>(data.size());
    // A small write only fills the buffer, and commit() does not notice when flushing it fails
    // half way (a full disk): it would rename the cut file over the good one. Flush first.
    if (file.write(data.data(), size) != size || !file.flush() || !file.commit()) {
        const std::string reason = file.errorString().toLocal8Bit().toStdString();
        file.cancelWriting();
        return "Cannot write file " + path + ": " + reason;
    }
    return {};
}

}  // namespace orvanel
