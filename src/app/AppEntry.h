#pragma once

#include <QString>

#include "app/AppEnvironment.h"

namespace orvanel {

// The name under which only one copy of the program runs at a time.
inline constexpr const char* kInstanceName = "Orvanel_2.11";
inline constexpr const char* kAlreadyRunningMessage = "The application is already running!";

// The process entry after the application object exists: keeps to one running copy, shows the
// main window and runs the event loop until it closes. A second copy shows a message and returns
// without a window. An exception that escapes goes to the standard error report. Returns 0 in
// every case. lockDirectory empty means the user's runtime directory.
int RunOrvanel(const AppEnvironment& env, const QString& lockDirectory = QString());

}  // namespace orvanel
