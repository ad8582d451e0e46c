#include "ReadOnlyFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvanel {

// By the file's mode for a user; by the immutable flag for root, whom the mode does not stop.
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
    if (geteuid() != 0) {
        return chmod(path_.c_str(), readOnly ? 0444 : 0644) == 0;
    }
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = readOnly ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
}

}  // namespace orvanel
