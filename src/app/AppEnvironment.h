#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <string>

#include "feed/HttpClient.h"
#include "feed/SoapClient.h"
#include "session/Clock.h"
#include "session/Session.h"

namespace orvanel {

class MessageSink;

// Where the program finds its files and how it talks to the user. The program takes everything
// from its executable; tests point the window at a temporary directory and record the messages.
struct AppEnvironment {
    // The executable's directory with its trailing "/"; every file named without a directory
    // lives there.
    std::string appDir;
    // The settings file (the executable's path with ".INI").
    std::string settingsPath;
    // Receives every message box; not owned. Null shows real dialogs.
    MessageSink* messages = nullptr;
    // Plays an alarm sound file (a full path). Empty plays it through the sound service.
    std::function<void(const std::string& path)> playSound;
    // Hands a checked web or mail address to the desktop's opener. Empty uses QDesktopServices.
    std::function<void(const QUrl& address)> openUrl;
    // The folder dialog: caption and starting directory in, the chosen directory out, empty
    // when cancelled. Empty shows the real dialog.
    std::function<QString(const QString& caption, const QString& start)> chooseDirectory;
    // Starts the trading terminal of a terminal directory. Empty starts it for real.
    std::function<void(const std::string& terminalDir)> startTerminal;
    // Whether the desktop has a notification area. Empty asks Qt.
    std::function<bool()> systemTrayAvailable;
    // Network limits of the start-up refresh and of every poll.
    HttpTimeouts fetchTimeouts;
    SoapTimeouts pollTimeouts;
    // Interval of the poll timer.
    int pollIntervalMs = 15000;
    // The time of error-log lines and alarm steps. Null uses the system clock.
    std::shared_ptr<const Clock> clock;

    // What the session of this environment needs: its files, the network limits, the clock and
    // the build's language.
    SessionEnvironment ForSession() const;

    // The environment of the running executable.
    static AppEnvironment ForExecutable();
};

}  // namespace orvanel
