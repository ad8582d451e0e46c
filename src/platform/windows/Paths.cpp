#include "platform/Paths.h"

#include <QDir>

namespace orvanel::platform {

QString UserDataDirectory() {
    // The roaming profile's application data, where a Windows program keeps what follows the
    // user from machine to machine.
    QString appData = qEnvironmentVariable("APPDATA");
    if (appData.isEmpty()) {
        appData = QDir::homePath() + QStringLiteral("/AppData/Roaming");
    }
    return QDir::cleanPath(QDir::fromNativeSeparators(appData)) + QStringLiteral("/Orvanel");
}

}  // namespace orvanel::platform
