#pragma once

#include <string>

namespace orvanel {

// The user's choices that survive a restart; kSettingsKeys (SettingsKeys.h) names the key of each.
struct Settings {
    bool sound = false;
    bool hint = true;
    int openS = 4;
    int closeS = 1;
    int serverIndex = 0;
    int maxS = 25;
    std::string mt4Path;
    // Alarm steps as desktop notifications.
    bool notifications = true;
};

// The executable's full path with its extension replaced by ".INI" ("/opt/x/orvanel" has none, so
// it becomes "/opt/x/orvanel.INI"; "C:\x\Orvanel.exe" becomes "C:\x\Orvanel.INI").
std::string SettingsPathForExecutable(const std::string& exePath);

// Reads every key of kSettingsKeys. A missing or unreadable file, a missing key, or an integer that
// is not one (empty, not decimal, outside 32 bits) gives that key's default; a boolean is any
// integer, true when non-zero. Text is taken as it stands, except that one pair of surrounding
// double quotes is removed, as a Windows profile reader does.
Settings LoadSettings(const std::string& path);

// Writes every key of kSettingsKeys in its order, keeping every other section, key, comment and
// value of an existing file and its line ends; the file is replaced atomically. Throws Error when
// the file cannot be read or written. A text (mt4Path) holding CR, LF or NUL could not be read
// back: that key alone keeps the file's value, the others are written, and the returned text says
// so (empty when every key was written).
[[nodiscard]] std::string SaveSettings(const std::string& path, const Settings& s);

}  // namespace orvanel
