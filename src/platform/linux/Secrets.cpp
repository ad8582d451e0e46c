#include "platform/Secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvanel::platform {

OwnerOnly MakeOwnerOnly(const std::string& path) {
    OwnerOnly result;
    // Opened without following a link and without waiting on a fifo: only the file itself is
    // narrowed, never whatever a name planted in its place points at.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return result;
    }
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
        result.wasOpenToOthers = true;
        result.narrowed = ::fchmod(fd, 0600) == 0;
        if (!result.narrowed) {
            result.error = QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    ::close(fd);
    return result;
}

bool SealSecrets(const QByteArray& text, QByteArray& stored, QString&) {
    stored = text;
    return true;
}

bool OpenSecrets(const QByteArray& stored, QByteArray& text, QString&) {
    text = stored;
    return true;
}

}  // namespace orvanel::platform
