#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel {

// What tells one file from another that later takes its name: the file itself (device and
// inode) and its content as last written (size and modification time).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::timespec modified{};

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
    // a new file gets 0666 less the umask.
    std::optional<mode_t> mode;
    // Filled with the identity of the file written when the write succeeds (left as it was in
    // the rare case that the file could not be asked for it).
    FileIdentity* written = nullptr;
};

// Replaces the file at path with data: a temporary file in the same directory (a name starting
// with ".") is written, flushed and renamed over the old one, so a crash leaves either the old or
// the new file, never half of one. The temporary file is created with its final permissions
// (options.mode, else the existing file's), so nobody who may not read the file can open it in
// the meantime.
// Returns the empty text on success, otherwise "Cannot create file <path>: <reason>", "Cannot
// open file <path>: <reason>" or "Cannot write file <path>: <reason>". path is in the system's
// character set.
std::string WriteFileAtomically(const std::string& path, std::string_view data,
                                const AtomicWriteOptions& options = {});

}  // namespace orvanel
