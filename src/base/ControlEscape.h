#pragma once

#include <string>
#include <string_view>

namespace orvanel {

// Text from the network as the logs may hold it: every control character (below 0x20 except
// tab, and 0x7F) written as "\xNN" with two upper-case hex digits, everything else as it came.
// A mirror can then neither start a line of its own in a log nor send escape sequences to the
// terminal of whoever reads it.
std::string EscapeControls(std::string_view text);

}  // namespace orvanel
