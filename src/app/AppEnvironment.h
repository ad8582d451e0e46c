#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <string>
#include <vector>

#include "app/TerminalChooser.h"
#include "feed/HttpClient.h"
#include "feed/SoapClient.h"
#include "session/Clock.h"
#include "session/Session.h"

namespace orvanel {

class DesktopNotifier;
class MessageSink;
struct DataLocation;
class TerminalDiscovery;

// What the list of found terminals answered: a terminal's directory, the wish for the folder
// dialog, or nothing.
struct TerminalChoice {
    TerminalChooser::Choice choice = TerminalChooser::Choice::Cancelled;
    QString directory;
};

// Where the program finds its files and how it talks to the user. The program takes everything
// from its executable; tests point the window at a temporary directory and record the messages.
struct AppEnvironment {
    // The directory of the shipped read-only files, with its trailing "/": language files, help
    // texts, sounds, the expert advisor. Beside the executable, or ../share/orvanel/ from it.
    std::string appDir;
    // The directory of the files the client writes, with its trailing "/": ord.bin, log.txt,
    // server.txt, error_log.txt. The same as appDir when the program runs portable.
    std::string dataDir;
    // The settings file: the executable's name with ".INI", in dataDir.
    std::string settingsPath;
    // Terminal directories named on the command line (--terminal), in the order given.
    std::vector<std::string> terminalDirs;
    // Shows alarm lines as desktop notifications; not owned. Null shows none.
    DesktopNotifier* notifier = nullptr;
    // Receives every message box; not owned. Null shows real dialogs.
    MessageSink* messages = nullptr;
    // Plays an alarm sound file (a full path). Empty plays it through the sound service.
    std::function<void(const std::string& path)> playSound;
    // Hands a checked web or mail address to the desktop's opener. Empty uses QDesktopServices.
    std::function<void(const QUrl& address)> openUrl;
    // The folder dialog: caption and starting directory in, the chosen directory out, empty
    // when cancelled. Empty shows the real dialog.
    std::function<QString(const QString& caption, const QString& start)> chooseDirectory;
    // The list of terminals found on this machine, offered before the folder dialog while the
    // scan runs or has found any; the discovery is the window's, its scan may still be running.
    // Empty shows the real list (TerminalChooser).
    std::function<TerminalChoice(TerminalDiscovery& discovery)> chooseTerminal;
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
    // Keeps the signal history; off only for measurements that must not count its store.
    bool keepHistory = true;

    // What the session of this environment needs: its files, the network limits, the clock and
    // the build's language.
    SessionEnvironment ForSession() const;

    // The environment of the executable at executablePath (the one the user started) with its
    // files where location says.
    static AppEnvironment ForExecutable(const DataLocation& location,
                                        const QString& executablePath);
};

}  // namespace orvanel
