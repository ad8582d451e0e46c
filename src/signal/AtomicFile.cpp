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
    if (file.write(data.data(), size) != size || !file.commit()) {
        const std::string reason = file.errorString().toLocal8Bit().toStdString();
        file.cancelWriting();
        return "Cannot write file " + path + ": " + reason;
    }
    return {};
}

}  // namespace orvanel
