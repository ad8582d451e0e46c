#pragma once

#include <time.h>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Files as the system keeps them: what tells one file from another, the atomic replace, and the
// removal of a file only while it still is the one written. Paths are in the program's character
// set (UTF-8 on both systems) with "/" between their parts.
namespace orvanel {

// What tells one file from another that later takes its name: the file itself (the device or
// volume and the file's number on it) and its content as last written (size and modification
// time).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    timespec modified{};

    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

// How WriteFileAtomically treats what it finds and how hard it tries.
struct AtomicWriteOptions {
    // Flush the new content to disk before it replaces the old, so that even a power cut leaves
    // the old or the new file. Files rewritten every few seconds and removed at exit (the
    // terminal's signal files) only need what a reader sees to be whole, which the rename alone
    // gives.
    bool syncToDisk = true;
    // A symbolic link at path keeps pointing where it did and its target gets the new content (a
    // user who keeps the settings file elsewhere keeps it there). Without it the link itself is
    // replaced by the file, and nothing is ever written through one: for folders other programs
    // may plant names in.
    bool followSymbolicLink = true;
    // Where the directory refuses a new file or the rename (read-only or sticky directories, a
    // file held open elsewhere) but lets the file itself be changed, truncate it and write it in
    // place instead. A reader may briefly see it empty, never an old content's tail. Only a
    // regular file is rewritten so, never one reached through a symbolic link.
    bool rewriteInPlaceWhenRefused = false;
    // The new file's permissions, whatever the old one's were: a file of secrets is the user's
    // alone from the moment it exists. Without it an existing file's permissions carry over, and
    // a new file gets 0666 less the umask. Only where the system has such permissions
    // (platform::HasPosixPermissions); elsewhere the folder's access rules apply.
    std::optional<unsigned> mode;
    // Filled with the identity of the file written when the write succeeds (left as it was in
    // the rare case that the file could not be asked for it).
    FileIdentity* written = nullptr;
};

namespace platform {

// Whether files carry POSIX permission bits (owner, group, others) that a program sets.
bool HasPosixPermissions();

// Replaces the file at path with data through a temporary file in the same directory (a name
// starting with "."), created exclusively with its final permissions and never through a link,
// written, flushed as asked and moved over the old one. Returns the empty text on success,
// otherwise "Cannot create file <path>: <reason>", "Cannot open file <path>: <reason>" or "Cannot
// write file <path>: <reason>".
std::string ReplaceFileAtomically(const std::string& path, std::string_view data,
                                  const AtomicWriteOptions& options);

// Removes the file at path when it still is the regular file with this identity and no part of
// path is a link; path must be absolute, without "." or ".." parts. True when removed.
bool RemoveIfStillWritten(const std::string& path, const FileIdentity& identity);

// The folder's absolute path with every link in it resolved; empty when it cannot be.
std::string ResolvedFolder(const std::string& folder);

// Whether anything is at path, a link counting as itself.
bool PathExists(const std::string& path);

// Removes the file at path (a link itself, never its target). True when it was removed or
// there was nothing to remove.
bool RemoveFile(const std::string& path);

}  // namespace platform
}  // namespace orvanel
