/*
 * Supplies the errno values for a timed-out and an aborted connection, and the message for an
 * error number.
 */
#include "platform/SocketErrors.h"

#include <cerrno>
#include <system_error>

namespace orvanel::platform {

int SocketTimedOut() {
    return ETIMEDOUT;
}

int SocketAborted() {
    return ECONNABORTED;
}

std::string SocketErrorDescription(int number) {
    return std::error_code(number, std::generic_category()).message();
}

}  // namespace orvanel::platform
