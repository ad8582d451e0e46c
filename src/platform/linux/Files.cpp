#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace orvanel::platform {

namespace {

std::string Reason(int error) {
    return std::generic_category().message(error);
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Where a chain of symbolic links at path ends; path itself when it is none.
std::string ResolveLinks(const std::string& path) {
    QFileInfo info(QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size()))));
    // A loop of links ends somewhere unwritable; the bound only keeps this from spinning.
    for (int hops = 0; hops < 40 && info.isSymLink(); ++hops) {
        info.setFile(info.symLinkTarget());
    }
    return QFile::encodeName(info.filePath()).toStdString();
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

FileIdentity IdentityOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

// The slower way, for directories that let us change a file but not replace it.
std::string RewriteInPlace(const std::string& path, std::string_view data,
                           const AtomicWriteOptions& options) {
    struct stat info;
    const std::string failure =
        (::lstat(path.c_str(), &info) == 0 ? "Cannot open file " : "Cannot create file ") + path +
        ": ";
    // No O_TRUNC yet: whatever sits at the name must first prove to be a plain file. O_NOFOLLOW
    // keeps a planted link from steering the write elsewhere, O_NONBLOCK keeps a planted fifo
    // from stalling the caller.
    const mode_t createMode = options.mode ? (*options.mode & 0777) : 0666;
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, createMode);
    if (fd < 0) {
        const int error = errno;
        return failure + (error == ELOOP ? "it is a symbolic link" : Reason(error));
    }
    std::string result;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        result = failure + "it is not a regular file";
    } else if ((options.mode && ::fchmod(fd, *options.mode) != 0) || ::ftruncate(fd, 0) != 0 ||
               !WriteAll(fd, data)) {
        result = "Cannot write file " + path + ": " + Reason(errno);
    } else if (options.written != nullptr && ::fstat(fd, &info) == 0) {
        *options.written = IdentityOf(info);
    }
    if (::close(fd) != 0 && result.empty()) {
        result = "Cannot write file " + path + ": " + Reason(errno);
    }
    return result;
}

bool Refused(int error) {
    return error == EACCES || error == EPERM;
}

}  // namespace

bool HasPosixPermissions() {
    return true;
}

std::string ReplaceFileAtomically(const std::string& path, std::string_view data,
                                  const AtomicWriteOptions& options) {
    const std::string target = options.followSymbolicLink ? ResolveLinks(path) : path;
    const std::string dir = DirectoryOf(target);
    // The new file takes the place of the old one, so it keeps the old one's permissions (a
    // settings file the user made private stays private) unless it is given its own. It is
    // created with them, less the umask: a file others may not read is never open to them, not
    // even for the moment between its creation and a change of its mode.
    std::optional<mode_t> mode;
    if (options.mode) {
        mode = static_cast<mode_t>(*options.mode);
    }
    struct stat old;
    if (!mode && ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
    }
    const mode_t createMode = mode ? (*mode & 0777) : 0666;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx",
                      static_cast<unsigned long long>(QRandomGenerator::global()->generate64()));
        temp = dir + "/.orvanel-" + suffix + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        const int error = errno;
        if (options.rewriteInPlaceWhenRefused && Refused(error)) {
            return RewriteInPlace(target, data, options);
        }
        return "Cannot create file " + path + ": " + Reason(error);
    }
    if (mode) {
        // Only adds what the umask took away (and the set-id and sticky bits, which open leaves
        // out): never more than the mode asked for.
        ::fchmod(fd, *mode);
    }
    bool written = WriteAll(fd, data);
    if (written && options.syncToDisk) {
        written = ::fsync(fd) == 0;
    }
    const int writeError = errno;
    struct stat info;
    const bool identified = written && ::fstat(fd, &info) == 0;
    if (::close(fd) != 0 || !written) {
        const int error = written ? errno : writeError;
        ::unlink(temp.c_str());
        return "Cannot write file " + path + ": " + Reason(error);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        if (options.rewriteInPlaceWhenRefused && (Refused(error) || error == EBUSY)) {
            return RewriteInPlace(target, data, options);
        }
        return "Cannot create file " + path + ": " + Reason(error);
    }
    // The rename keeps the file itself, so the temporary file's identity is the new file's.
    if (options.written != nullptr && identified) {
        *options.written = IdentityOf(info);
    }
    return {};
}

bool RemoveIfStillWritten(const std::string& path, const FileIdentity& identity) {
    if (path.size() < 2 || path.front() != '/' || identity.inode == 0) {
        return false;
    }
    // Each folder is opened from the one before it without following a link, so the file
    // removed is the one in exactly that folder, whatever is renamed or linked meanwhile.
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return false;
    }
    std::string_view rest(path);
    rest.remove_prefix(1);
    bool removed = false;
    while (true) {
        const size_t slash = rest.find('/');
        const std::string part(rest.substr(0, slash));
        if (part.empty() || part == "." || part == "..") {
            break;
        }
        if (slash == std::string_view::npos) {
            struct stat info;
            removed =
                ::fstatat(folder, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(info.st_mode) &&
                FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim} == identity &&
                ::unlinkat(folder, part.c_str(), 0) == 0;
            break;
        }
        const int next =
            ::openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        folder = next;
        if (folder < 0) {
            return false;
        }
        rest.remove_prefix(slash + 1);
    }
    ::close(folder);
    return removed;
}

std::string ResolvedFolder(const std::string& folder) {
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool PathExists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace orvanel::platform
