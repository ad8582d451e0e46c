#include "feed/WebAddress.h"

#include "base/ControlEscape.h"
#include "base/Error.h"

namespace orvanel {

namespace {

// The length of scheme at the start of text, compared without regard to letter case; 0 when
// text does not start with it.
size_t SchemeLength(std::string_view text, std::string_view scheme) {
    if (text.size() < scheme.size()) {
        return 0;
    }
    for (size_t i = 0; i < scheme.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != scheme[i]) {
            return 0;
        }
    }
    return scheme.size();
}

}  // namespace

bool IsWebAddress(std::string_view text) {
    size_t scheme = SchemeLength(text, "http://");
    if (scheme == 0) {
        scheme = SchemeLength(text, "https://");
    }
    if (scheme == 0) {
        return false;
    }
    const std::string_view rest = text.substr(scheme);
    return !rest.empty() && rest.find_first_of("/?#") != 0;
}

void RequireWebAddress(const std::string& address) {
    if (!IsWebAddress(address)) {
        throw Error("'" + EscapeControls(address) + "' is not an http or https address");
    }
}

}  // namespace orvanel
