#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanel {

// A font as a language file writes it: "name, size, style, pitch, colour, charset". A field left
// empty (nullopt) keeps that attribute of the font it applies to.
struct FontDescription {
    std::optional<std::string> name;
    std::optional<int> size;
    // Any of the letters B, I, U, S (bold, italic, underline, strike-out); "" is a plain font.
    std::optional<std::string> style;
    std::optional<std::string> pitch;
    // A colour name such as "clBlack" or a number, as written.
    std::optional<std::string> color;
    // A character-set identifier such as "GB2312_CHARSET" or a number, as written.
    std::optional<std::string> charset;
};

// Parses up to six fields separated by "," or ";", each trimmed of blanks; fields beyond the
// sixth are ignored. A size that is not an integer is left empty; the style keeps only the
// letters B, I, U and S (either case, given upper-case).
FontDescription ParseFontDescription(std::string_view value);

// A colour by its red, green and blue parts, 0 ... 255 each.
struct FontColor {
    int red = 0;
    int green = 0;
    int blue = 0;

    bool operator==(const FontColor&) const = default;
};

// A colour as language files write it: a name ("clRed", any letter case) or a number, decimal or
// "$" and hexadecimal, with blue in the high byte. System colours ("clWindowText") and anything
// unreadable give nullopt: the control keeps its colour.
std::optional<FontColor> ParseFontColor(std::string_view text);

}  // namespace orvanel
