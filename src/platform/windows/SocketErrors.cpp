/*
 * Supplies the Winsock codes for a timed-out and an aborted connection, and turns a socket error
 * number into readable text.
 */
#include "platform/SocketErrors.h"

#include <windows.h>
#include <winsock2.h>

#include <QString>

namespace orvanel::platform {

int SocketTimedOut() {
    return WSAETIMEDOUT;
}

int SocketAborted() {
    return WSAECONNABORTED;
}

std::string SocketErrorDescription(int number) {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast; LocalFree
    // below must release it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(number), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString description;
    if (length != 0 && text != nullptr) {
        description = QString::fromWCharArray(text, static_cast<int>(length)).trimmed();
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    while (description.endsWith(QLatin1Char('.'))) {
        description.chop(1);
    }
    // A failed lookup leaves this empty, so number 99999 without a system message gives "Unknown
    // error 99999".
    if (description.isEmpty()) {
        description = QStringLiteral("Unknown error %1").arg(number);
    }
    return description.toStdString();
}

}  // namespace orvanel::platform
