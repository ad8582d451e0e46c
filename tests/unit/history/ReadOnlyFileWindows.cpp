#include "ReadOnlyFile.h"

#include <QFile>
#include <QString>

namespace orvanel {

// The file's read-only attribute, which Qt sets from the owner's write permission.
ReadOnlyFile::ReadOnlyFile(const std::string& path) : path_(path) {
    ok_ = Set(true);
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
