#pragma once

#include <string>

namespace orvanel {

// The user's choices that survive a restart, as the settings file stores them in section "Form".
struct Settings {
    bool sound = false;
    bool hint = true;
    int openS = 4;
    int closeS = 1;
    int serverIndex = 0;
    int maxS = 25;
    std::string mt4Path;
    // Alarm steps as desktop notifications; section "Notifications", key "enabled".
    bool notifications = true;
};

// The executable's full path with its extension replaced by ".INI" ("/opt/x/orvanel" has none, so
// it becomes "/opt/x/orvanel.INI"; "C:\x\Orvanel.exe" becomes "C:\x\Orvanel.INI").
std::string SettingsPathForExecutable(const std::string& exePath);

// Reads section "Form" of the settings file. A missing or unreadable file, a missing key, or an
// integer that is not one (empty, not decimal, outside 32 bits) gives that key's default; a boolean
// is any integer, true when non-zero. "mt4-path" is taken as it stands, except that one pair of
// surrounding double quotes is removed, as a Windows profile reader does.
Settings LoadSettings(const std::string& path);

// Writes the seven keys into section "Form" and "enabled" into section "Notifications", keeping
// every other section, key, comment and value of an existing file and its line ends; the file is
// replaced atomically. Throws Error when the file cannot be read or written. An mt4Path holding CR,
// LF or NUL could not be read back: that key alone keeps the file's value, the others are written,
// and the returned text says so (empty when every key was written).
[[nodiscard]] std::string SaveSettings(const std::string& path, const Settings& s);

}  // namespace orvanel
