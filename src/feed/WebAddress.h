#pragma once

#include <string>
#include <string_view>

namespace orvanel {

// Whether text is an address on the web: "http://" or "https://" in any letter case, followed by
// a host (at least one character before the first "/", "?" or "#"). Every address the program
// fetches from, posts to or hands to the desktop's opener comes from a mirror line or a server's
// reply, so nothing but the web may come out of one: no "file:", no "javascript:", no bare path.
bool IsWebAddress(std::string_view text);

// Throws Error("'<address>' is not an http or https address") unless IsWebAddress(address).
void RequireWebAddress(const std::string& address);

}  // namespace orvanel
