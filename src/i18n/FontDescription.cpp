#include "i18n/FontDescription.h"

#include "signal/SignalConvert.h"

#include <array>
#include <charconv>

namespace orvanel {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::string> Field(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return std::string(text);
}

std::string StyleLetters(std::string_view text) {
    std::string style;
    for (char c : text) {
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper == 'B' || upper == 'I' || upper == 'U' || upper == 'S') {
            style += upper;
        }
    }
    return style;
}

}  // namespace

FontDescription ParseFontDescription(std::string_view value) {
    std::array<std::string_view, 6> fields{};
    size_t count = 0;
    size_t start = 0;
    while (count < fields.size()) {
        const size_t end = value.find_first_of(",;", start);
        fields[count++] =
            Trim(value.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }

    FontDescription font;
    font.name = Field(fields[0]);
    if (!fields[1].empty()) {
        font.size = ParseWholeNumber(fields[1]);
    }
    if (!fields[2].empty()) {
        font.style = StyleLetters(fields[2]);
    }
    font.pitch = Field(fields[3]);
    font.color = Field(fields[4]);
    font.charset = Field(fields[5]);
    return font;
}

}  // namespace orvanel
