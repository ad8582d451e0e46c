#pragma once

#include <string>
#include <string_view>

namespace orvanel {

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
};

// Replaces the file at path with data: a temporary file in the same directory (a name starting
// with ".") is written, flushed and renamed over the old one, so a crash leaves either the old or
// the new file, never half of one. An existing file's permissions carry over to the new one.
// Returns the empty text on success, otherwise "Cannot create file <path>: <reason>", "Cannot
// open file <path>: <reason>" or "Cannot write file <path>: <reason>". path is in the system's
// character set.
std::string WriteFileAtomically(const std::string& path, std::string_view data,
                                const AtomicWriteOptions& options = {});

}  // namespace orvanel
