#include "app/AppEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "app/DataLocation.h"
#include "settings/Settings.h"

namespace orvanel {

AppEnvironment AppEnvironment::ForExecutable(const DataLocation& location) {
    AppEnvironment env;
    env.appDir = QFile::encodeName(location.readOnlyDir).toStdString();
    env.dataDir = QFile::encodeName(location.dataDir).toStdString();
    // The settings file keeps the executable's name wherever it lives.
    const QString exeName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    env.settingsPath =
        SettingsPathForExecutable(env.dataDir + QFile::encodeName(exeName).toStdString());
    return env;
}

}  // namespace orvanel
