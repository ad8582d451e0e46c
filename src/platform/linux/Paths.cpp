#include "platform/Paths.h"

#include <QStandardPaths>

namespace orvanel::platform {

QString UserDataDirectory() {
    // Named for the program rather than through the application's name, which is also the
    // title of every message box.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/orvanel");
}

}  // namespace orvanel::platform
