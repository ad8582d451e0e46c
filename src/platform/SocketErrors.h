#pragma once

#include <string>

namespace orvanel::platform {

// The system's own number for a connection that timed out, and for one given up otherwise: the
// numbers a socket error carries in the error log ("Socket Error # N ...").
int SocketTimedOut();
int SocketAborted();

// The system's text for a socket error number as libcurl hands it on (errno on Linux, Winsock's
// numbers on Windows).
std::string SocketErrorDescription(int number);

}  // namespace orvanel::platform
