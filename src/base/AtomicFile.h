#pragma once

#include <string>
#include <string_view>

#include "platform/Files.h"

namespace orvanel {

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
