/*
 * Reads a language file whole, splits it into a key and value table, and answers lookups from it.
 * Load clears the table before anything can fail, so no failure leaves the previous language's
 * entries behind. Line breaks are expanded at lookup, not while parsing.
 */
#include "i18n/LanguageFile.h"

#include <filesystem>
#include <fstream>

namespace orvanel {

bool LanguageFile::Load(const std::string& path) {
    entries_.clear();
    std::error_code ec;
    // Opening a directory as a stream can succeed on Linux, so it is refused here; an error in ec
    // counts as no directory and leaves the decision to the open.
    if (std::filesystem::is_directory(path, ec)) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string data;
    char chunk[16384];
    // The last, shorter block makes read fail yet still has bytes to keep: 20000 bytes arrive as
    // 16384, then 3616.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        data.append(chunk, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        return false;
    }
    Parse(data);
    return true;
}

void LanguageFile::Parse(std::string_view text) {
    entries_.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        const std::string_view line =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos) {
            // "a=b=c" stores "b=c" under "a".
            entries_.insert_or_assign(std::string(line.substr(0, eq)),
                                      std::string(line.substr(eq + 1)));
        }
        if (end == std::string_view::npos) {
            break;
        }
        start =
            end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
}

std::optional<std::string> LanguageFile::Raw(std::string_view key) const {
    const auto it = entries_.find(std::string(key));
    if (it == entries_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::string LanguageFile::Translate(std::string_view key) const {
    const auto it = entries_.find(std::string(key));
    return it == entries_.end() ? std::string() : ExpandLineBreaks(it->second);
}

std::string ExpandLineBreaks(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size();) {
        // The length test comes first, so a cut-off "<br" at the end is copied as it stands.
        if (i + 4 <= value.size() && value[i] == '<' &&
            (value[i + 1] == 'B' || value[i + 1] == 'b') &&
            (value[i + 2] == 'R' || value[i + 2] == 'r') && value[i + 3] == '>') {
            out += "\r\n";
            i += 4;
        } else {
            out += value[i++];
        }
    }
    return out;
}

}  // namespace orvanel
