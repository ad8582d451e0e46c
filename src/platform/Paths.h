#pragma once

#include <QString>

// Where the system keeps a user's files.
namespace orvanel::platform {

// The per-user data folder when the program is not portable, "/" between its parts and no "/"
// at the end: ~/.local/share/orvanel on Linux, %APPDATA%\Orvanel on Windows.
QString UserDataDirectory();

}  // namespace orvanel::platform
