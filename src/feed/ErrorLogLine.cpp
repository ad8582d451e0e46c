#include "feed/ErrorLogLine.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/ControlEscape.h"
#include "base/Error.h"

namespace orvanel {

namespace {

bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string CapLogPart(std::string_view part, std::size_t limit) {
    if (part.size() <= limit) {
        return std::string(part);
    }
    // A UTF-8 character is at most 4 bytes, so at most 3 continuation bytes are given back; in
    // any other character set this only shortens the kept text by as much.
    std::size_t cut = limit;
    for (int i = 0; i < 3 && cut > 0 && IsUtf8Continuation(part[cut]); ++i) {
        --cut;
    }
    if (IsUtf8Continuation(part[cut])) {
        cut = limit;
    }
    std::string capped;
    const std::string tail = "... (" + std::to_string(part.size()) + " bytes)";
    capped.reserve(cut + tail.size());
    capped.append(part.substr(0, cut));
    capped += tail;
    return capped;
}

std::string ErrorLogLine(std::string_view message, std::string_view payload,
                         std::string_view when) {
    // Messages quote the network escaped where they take it in; their own line breaks (the XML
    // reader's "Line:" part) stay. Any other control character in one came from elsewhere
    // unescaped, and a log line is no place for it.
    std::string line;
    for (const char c : CapLogPart(message)) {
        if (c == '\r' || c == '\n') {
            line += c;
        } else {
            line += EscapeControls(std::string_view(&c, 1));
        }
    }
    line += ", ";
    // The payload is the mirror's text as it came: all of it is escaped.
    line += EscapeControls(CapLogPart(payload));
    line += ", ";
    line += when;
    return line;
}

std::string RotatedErrorLogPath(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return path + ".1";
    }
    return path.substr(0, dot) + ".1" + path.substr(dot);
}

std::string AppendErrorLog(const std::string& path, std::string_view message,
                           std::string_view payload, std::string_view when, std::uintmax_t limit) {
    const std::string text = ErrorLogLine(message, payload, when) + "\n";
    std::string rotationError;
    std::error_code error;
    const std::filesystem::path logPath(path);
    const std::uintmax_t size = std::filesystem::file_size(logPath, error);
    if (!error && size > 0 && size + text.size() > limit) {
        // rename replaces an older rotated log on every system the client runs on.
        const std::string rotated = RotatedErrorLogPath(path);
        std::filesystem::rename(logPath, std::filesystem::path(rotated), error);
        if (error) {
            rotationError = "Cannot write file " + rotated + ": " + error.message();
        }
    }
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        throw Error("Cannot open file " + path);
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        throw Error("Cannot write file " + path);
    }
    return rotationError;
}

}  // namespace orvanel
