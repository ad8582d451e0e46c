/*
 * Carries file locations and limits from start-up into the session. ForExecutable fills in just
 * the three paths and leaves the rest at its defaults; ForSession then copies the part a session
 * takes, putting usable values where a field was left empty.
 */
#include "app/AppEnvironment.h"

#include <QFile>
#include <QFileInfo>

#include "app/DataLocation.h"
#include "settings/Settings.h"

#ifndef ORVANEL_UI_LANGUAGE_MARKER
#define ORVANEL_UI_LANGUAGE_MARKER "en"
#endif

namespace orvanel {

SessionEnvironment AppEnvironment::ForSession() const {
    SessionEnvironment session;
    session.appDir = appDir;
    session.dataDir = dataDir.empty() ? appDir : dataDir;
    session.settingsPath = settingsPath;
    session.languageMarker = ORVANEL_UI_LANGUAGE_MARKER;
    // A null clock is replaced here, so the session gets the system clock unless the caller set
    // one.
    session.clock = clock ? clock : Clock::System();
    session.fetchTimeouts = fetchTimeouts;
    session.pollTimeouts = pollTimeouts;
    session.pollIntervalMs = pollIntervalMs;
    session.keepHistory = keepHistory;
    return session;
}

AppEnvironment AppEnvironment::ForExecutable(const DataLocation& location,
                                             const QString& executablePath) {
    AppEnvironment env;
    env.appDir = QFile::encodeName(location.readOnlyDir).toStdString();
    env.dataDir = QFile::encodeName(location.dataDir).toStdString();
    // The settings file keeps the executable's name wherever it lives.
    const QString exeName = QFileInfo(executablePath).fileName();
    // The two parts are joined without a separator, so dataDir must already end in "/":
    // "/home/u/d/" and "orvanel" give "/home/u/d/orvanel".
    env.settingsPath =
        SettingsPathForExecutable(env.dataDir + QFile::encodeName(exeName).toStdString());
    return env;
}

}  // namespace orvanel
