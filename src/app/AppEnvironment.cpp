#include "app/AppEnvironment.h"

#include <QCoreApplication>

#include "settings/Settings.h"

#ifndef ORVANEL_UI_LANGUAGE_MARKER
#define ORVANEL_UI_LANGUAGE_MARKER "en"
#endif

namespace orvanel {

SessionEnvironment AppEnvironment::ForSession() const {
    SessionEnvironment session;
    session.appDir = appDir;
    session.settingsPath = settingsPath;
    session.languageMarker = ORVANEL_UI_LANGUAGE_MARKER;
    session.clock = clock ? clock : Clock::System();
    session.fetchTimeouts = fetchTimeouts;
    session.pollTimeouts = pollTimeouts;
    session.pollIntervalMs = pollIntervalMs;
    return session;
}

AppEnvironment AppEnvironment::ForExecutable() {
    AppEnvironment env;
    env.appDir = (QCoreApplication::applicationDirPath() + u'/').toLocal8Bit().toStdString();
    env.settingsPath = SettingsPathForExecutable(
        QCoreApplication::applicationFilePath().toLocal8Bit().toStdString());
    return env;
}

}  // namespace orvanel
