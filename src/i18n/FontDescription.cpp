/*
 * Turns the font and colour texts of a language file into values the interface can apply. The
 * description parser cuts its text into trimmed views first and only then converts each one, so an
 * empty or absent field ends as nullopt. The colour stays text at that stage; ParseFontColor reads
 * it separately, trying names before numbers.
 */
#include "i18n/FontDescription.h"

#include "base/LocaleConvert.h"

#include <algorithm>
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
    // A separator at the very end leaves start equal to the size, which substr accepts, giving an
    // empty last field. For "Arial, 9" the loop stops after two fields and the other four stay
    // empty.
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
    // Checked apart from the letters: an empty field gives nullopt and keeps the style, while one
    // with no known letter gives "", a plain font.
    if (!fields[2].empty()) {
        font.style = StyleLetters(fields[2]);
    }
    font.pitch = Field(fields[3]);
    font.color = Field(fields[4]);
    font.charset = Field(fields[5]);
    return font;
}

std::optional<FontColor> ParseFontColor(std::string_view text) {
    static constexpr struct {
        std::string_view name;
        FontColor color;
    } kNamed[] = {
        {"clBlack", {0, 0, 0}},       {"clMaroon", {128, 0, 0}},    {"clGreen", {0, 128, 0}},
        {"clOlive", {128, 128, 0}},   {"clNavy", {0, 0, 128}},      {"clPurple", {128, 0, 128}},
        {"clTeal", {0, 128, 128}},    {"clGray", {128, 128, 128}},  {"clSilver", {192, 192, 192}},
        {"clRed", {255, 0, 0}},       {"clLime", {0, 255, 0}},      {"clYellow", {255, 255, 0}},
        {"clBlue", {0, 0, 255}},      {"clFuchsia", {255, 0, 255}}, {"clAqua", {0, 255, 255}},
        {"clWhite", {255, 255, 255}},
    };
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (const auto& named : kNamed) {
        // The sizes must match first, since std::equal reads as many characters from the name as
        // text has.
        if (named.name.size() == text.size() &&
            std::equal(text.begin(), text.end(), named.name.begin(),
                       [&](char a, char b) { return lower(a) == lower(b); })) {
            return named.color;
        }
    }
    // Numbers are written as decimal or as "$" and hexadecimal, blue in the high byte.
    const bool hex = !text.empty() && text.front() == '$';
    const char* first = text.data() + (hex ? 1 : 0);
    const char* last = text.data() + text.size();
    unsigned long value = 0;
    // end must reach last, so trailing characters such as in "12x" are refused. "$FF8000" gives
    // red 0, green 128, blue 255.
    const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    if (error != std::errc() || end != last || first == last || value > 0xFFFFFF) {
        return std::nullopt;
    }
    return FontColor{static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                     static_cast<int>((value >> 16) & 0xFF)};
}

}  // namespace orvanel
