#include "app/AppEnvironment.h"

#include <QCoreApplication>

#include "settings/Settings.h"

namespace orvanel {

AppEnvironment AppEnvironment::ForExecutable() {
    AppEnvironment env;
    env.appDir = (QCoreApplication::applicationDirPath() + u'/').toLocal8Bit().toStdString();
    env.settingsPath = SettingsPathForExecutable(
        QCoreApplication::applicationFilePath().toLocal8Bit().toStdString());
    return env;
}

}  // namespace orvanel
