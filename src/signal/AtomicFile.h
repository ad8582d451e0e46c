#pragma once

#include <string>
#include <string_view>

namespace orvanel {

// Replaces the file at path with data: a temporary file in the same directory is written,
// flushed to disk and renamed over the old one, so a crash leaves either the old or the new
// file, never half of one. Returns the empty text on success, otherwise a message naming the
// file and the reason. path is in the system's character set.
std::string WriteFileAtomically(const std::string& path, std::string_view data);

}  // namespace orvanel
