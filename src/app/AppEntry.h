#pragma once

#include <QString>
#include <memory>

#include "app/AppEnvironment.h"

namespace orvanel {

class Session;
class TForm1;

// The name under which only one copy of the program runs at a time.
inline constexpr const char* kInstanceName = "Orvanel_2.11";
inline constexpr const char* kAlreadyRunningMessage = "The application is already running!";

// The process entry after the application object exists: keeps to one running copy, shows the
// main window and runs the event loop until it closes. A later copy asks the running one to come
// to the front and returns without a window; only when the running one cannot be reached does it
// show a message. An exception that escapes goes to the standard error report. Returns 0 in
// every case. lockDirectory empty means the user's runtime directory.
//
// Around the window it keeps the desktop's parts: desktop notifications on the session bus (used
// by the window through env.notifier; a notifier given in env is used instead), a poll at once
// after the machine wakes (system bus), and raise requests of later copies.
int RunOrvanel(const AppEnvironment& env, const QString& lockDirectory = QString());

// The session and its window made in the program's own order: the session starts first, so its
// requests are on the network while the window is built (and its history opens once the first
// signals are painted); Show() hands over the answers already in, then shows the window, so its
// first paint holds the signals. The window goes before the session.
class ProgramWindow {
public:
    explicit ProgramWindow(const AppEnvironment& env);
    ~ProgramWindow();
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    Session& SessionState() { return *session_; }
    TForm1& Window() { return *window_; }
    void Show();

private:
    std::unique_ptr<Session> session_;
    std::unique_ptr<TForm1> window_;
};

}  // namespace orvanel
