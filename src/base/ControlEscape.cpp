/*
 * Copies text byte by byte, spelling control bytes out in hex; bytes of 0x80 and above pass
 * unchanged, so UTF-8 letters survive.
 */
#include "base/ControlEscape.h"

namespace orvanel {

namespace {

bool IsEscaped(unsigned char byte) {
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsEscaped(byte)) {
            escaped += "\\x";
            // High digit first: byte 0x1B gives "1", then "B".
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace orvanel
