#include "platform/Files.h"

#include <windows.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>
#include <cstdio>
#include <system_error>

namespace orvanel::platform {

namespace {

// Seconds between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr std::int64_t kEpochDifference = 11644473600;

std::wstring Wide(const std::string& path) {
    return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()))
        .replace(u'/', u'\\')
        .toStdWString();
}

std::string Reason(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

// Closes the handle it holds when it goes.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }
    bool Close() {
        if (!Valid()) {
            return true;
        }
        const bool closed = ::CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle_;
};

bool WriteAll(HANDLE file, std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) {
            return false;
        }
        data.remove_prefix(written);
    }
    return true;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    FileIdentity identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    identity.size =
        static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    const std::uint64_t ticks = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime;
    identity.modified.tv_sec =
        static_cast<time_t>(static_cast<std::int64_t>(ticks / 10000000) - kEpochDifference);
    identity.modified.tv_nsec = static_cast<long>((ticks % 10000000) * 100);
    return identity;
}

bool IsPlainFile(const BY_HANDLE_FILE_INFORMATION& info) {
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Fixes the modification time at the end of the write, so that closing the file does not move
// it on and the identity taken now stays the file's.
bool IdentifyWritten(HANDLE file, FileIdentity& identity) {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::SetFileTime(file, nullptr, nullptr, &now) ||
        !::GetFileInformationByHandle(file, &info)) {
        return false;
    }
    identity = IdentityOf(info);
    return true;
}

// Where a chain of symbolic links at path ends; path itself when it is none.
std::string ResolveLinks(const std::string& path) {
    QFileInfo info(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
    // A loop of links ends somewhere unwritable; the bound only keeps this from spinning.
    for (int hops = 0; hops < 40 && info.isSymLink(); ++hops) {
        info.setFile(info.symLinkTarget());
    }
    return info.filePath().toStdString();
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) {
        return ".";
    }
    return path.substr(0, slash == 0 || path[slash - 1] == ':' ? slash + 1 : slash);
}

// The slower way, for folders that let us change a file but not replace it.
std::string RewriteInPlace(const std::string& path, std::string_view data,
                           const AtomicWriteOptions& options) {
    const std::wstring wide = Wide(path);
    const std::string failure =
        (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES ? "Cannot open file "
                                                                       : "Cannot create file ") +
        path + ": ";
    // No truncation yet: whatever sits at the name must first prove to be a plain file, not a
    // link steering the write elsewhere nor a device.
    Handle file(::CreateFileW(wide.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid()) {
        return failure + Reason(::GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(file.Get(), &info) || !IsPlainFile(info)) {
        return failure + ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                              ? "it is a symbolic link"
                              : "it is not a regular file");
    }
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN) ||
        !::SetEndOfFile(file.Get()) || !WriteAll(file.Get(), data)) {
        return "Cannot write file " + path + ": " + Reason(::GetLastError());
    }
    FileIdentity identity;
    const bool identified = IdentifyWritten(file.Get(), identity);
    if (!file.Close()) {
        return "Cannot write file " + path + ": " + Reason(::GetLastError());
    }
    if (options.written != nullptr && identified) {
        *options.written = identity;
    }
    return {};
}

bool Refused(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_WRITE_PROTECT || error == ERROR_LOCK_VIOLATION;
}

}  // namespace

bool HasPosixPermissions() {
    return false;
}

std::string ReplaceFileAtomically(const std::string& path, std::string_view data,
                                  const AtomicWriteOptions& options) {
    // Windows keeps no permission bits: a new file takes the access rules of its folder (the
    // user's profile, or the portable folder), and options.mode has nothing to set.
    const std::string target = options.followSymbolicLink ? ResolveLinks(path) : path;
    const std::string dir = DirectoryOf(target);
    std::wstring temp;
    HANDLE created = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 8 && created == INVALID_HANDLE_VALUE; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx",
                      static_cast<unsigned long long>(QRandomGenerator::global()->generate64()));
        const std::string name = dir + (dir.back() == '/' || dir.back() == '\\' ? "" : "/") +
                                 ".orvanel-" + suffix + ".tmp";
        temp = Wide(name);
        // CREATE_NEW fails on any name already there, a link included, so nothing is written
        // through one.
        created = ::CreateFileW(temp.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, 0,
                                nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        error = ::GetLastError();
        if (created == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS &&
            error != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (created == INVALID_HANDLE_VALUE) {
        if (options.rewriteInPlaceWhenRefused && Refused(error)) {
            return RewriteInPlace(target, data, options);
        }
        return "Cannot create file " + path + ": " + Reason(error);
    }
    Handle file(created);
    bool written = WriteAll(file.Get(), data);
    if (written && options.syncToDisk) {
        written = ::FlushFileBuffers(file.Get()) != 0;
    }
    const DWORD writeError = ::GetLastError();
    FileIdentity identity;
    const bool identified = written && IdentifyWritten(file.Get(), identity);
    if (!file.Close() || !written) {
        const DWORD failure = written ? ::GetLastError() : writeError;
        ::DeleteFileW(temp.c_str());
        return "Cannot write file " + path + ": " + Reason(failure);
    }
    const DWORD flags =
        MOVEFILE_REPLACE_EXISTING | (options.syncToDisk ? MOVEFILE_WRITE_THROUGH : 0);
    if (!::MoveFileExW(temp.c_str(), Wide(target).c_str(), flags)) {
        const DWORD failure = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        if (options.rewriteInPlaceWhenRefused && Refused(failure)) {
            return RewriteInPlace(target, data, options);
        }
        return "Cannot create file " + path + ": " + Reason(failure);
    }
    // The move keeps the file itself, so the temporary file's identity is the new file's.
    if (options.written != nullptr && identified) {
        *options.written = identity;
    }
    return {};
}

bool RemoveIfStillWritten(const std::string& path, const FileIdentity& identity) {
    // Only a full path with a drive ("C:/...") or a share ("//server/share/...").
    const bool drive = path.size() > 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
    const bool share = path.size() > 2 && (path[0] == '/' || path[0] == '\\') &&
                       (path[1] == '/' || path[1] == '\\');
    if ((!drive && !share) || identity.inode == 0) {
        return false;
    }
    // No part of the path below its root may be a link or junction, so the file removed is the
    // one in exactly that folder.
    size_t at = drive ? 3 : 2;
    if (share) {
        // The server and share names are the root.
        for (int part = 0; part < 2 && at != std::string::npos; ++part) {
            at = path.find_first_of("/\\", at);
            at = at == std::string::npos ? at : at + 1;
        }
        if (at == std::string::npos) {
            return false;
        }
    }
    while (true) {
        const size_t slash = path.find_first_of("/\\", at);
        const std::string part = path.substr(at, slash == std::string::npos ? slash : slash - at);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        const DWORD attributes = ::GetFileAttributesW(Wide(path.substr(0, slash)).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        at = slash + 1;
    }
    Handle file(::CreateFileW(Wide(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file.Valid() || ::GetFileType(file.Get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(file.Get(), &info) || !IsPlainFile(info) ||
        !(IdentityOf(info) == identity)) {
        return false;
    }
    // Removed through the handle that was checked, not by its name again.
    FILE_DISPOSITION_INFO disposition{TRUE};
    return ::SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
}

std::string ResolvedFolder(const std::string& folder) {
    const QString resolved =
        QFileInfo(QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size())))
            .canonicalFilePath();
    return resolved.toStdString();
}

bool PathExists(const std::string& path) {
    return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool RemoveFile(const std::string& path) {
    if (::DeleteFileW(Wide(path).c_str())) {
        return true;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace orvanel::platform
