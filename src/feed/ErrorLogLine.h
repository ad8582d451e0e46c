#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvanel {

// How much of each variable part an error-log line keeps. A mirror that sends a payload of
// megabytes which then fails to convert would otherwise write it, and its quote in the message,
// into the log on every poll.
inline constexpr std::size_t kLogPartLimit = 4096;

// part itself when it has at most limit bytes; otherwise its first limit bytes (fewer when the
// cut would split a UTF-8 character) followed by "... (N bytes)", N being the length of the
// whole part.
std::string CapLogPart(std::string_view part, std::size_t limit = kLogPartLimit);

// One line of the error log, without its line break: the error's message, ", ", the payload as
// it stood (empty when the fetch failed), ", " and the local date and time as text; the message
// and the payload each capped by CapLogPart. The payload's control characters are written by
// EscapeControls, and so are the message's, except CR and LF: a message quotes network text
// already escaped, and the line breaks left in it are its own.
std::string ErrorLogLine(std::string_view message, std::string_view payload, std::string_view when);

// The most bytes the error log grows to before it is rotated: a client left running for months
// beside a mirror that sends junk would otherwise fill the disk with it.
inline constexpr std::uintmax_t kErrorLogLimit = 1024 * 1024;

// The rotated error log beside path: "error_log.txt" gives "error_log.1.txt".
std::string RotatedErrorLogPath(const std::string& path);

// Appends ErrorLogLine(message, payload, when) and one LF to the error log at path, creating it
// when missing: the one writer of error-log lines. When the line would take a non-empty log past
// limit, the log is first renamed to RotatedErrorLogPath(path), replacing an older one, and a new
// log started, so at most about twice limit stays on disk and the newest lines are always in
// path. A rotation that fails does not stop the append (a line lost is worse than a log over its
// size): its reason is returned, empty when there was none. Throws Error("Cannot open file
// <path>") or Error("Cannot write file <path>") when the line itself could not be appended.
std::string AppendErrorLog(const std::string& path, std::string_view message,
                           std::string_view payload, std::string_view when,
                           std::uintmax_t limit = kErrorLogLimit);

}  // namespace orvanel
