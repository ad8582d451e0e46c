#pragma once

#include <string>
#include <vector>

#include "settings/TerminalSettings.h"

namespace orvanel {

// The user's choices that survive a restart, as the window shows them and the settings file keeps
// them; kSettingsKeys (SettingsKeys.h) names the key of each.
struct Settings {
    bool sound = false;
    bool hint = true;
    // Index of the "Lamp number for open:" list: 0 "None", n lamps otherwise.
    static constexpr int kOpenLampItems = 9;
    int openLamps = 4;
    // Index of the hidden "Lamp number for close" list ("None", "0" ... "8"); kept and saved,
    // nothing more.
    static constexpr int kCloseLampItems = 10;
    int closeLamps = 1;
    // The mirror the polls start on, as the file holds it; while the program runs, the mirror
    // list holds the current one.
    int serverIndex = 0;
    // Sensitivity slider position, 1 ... 100.
    int sensitivity = 25;
    // Alarm steps also as desktop notifications.
    bool notifications = true;
    // Every terminal the records go to, with its broker's symbol names. Always at least row 0,
    // whose path is "mt4-path" (empty: that row is off).
    std::vector<TerminalEntry> terminals = std::vector<TerminalEntry>(1);
};

// The executable's full path with its extension replaced by ".INI" ("/opt/x/orvanel" has none, so
// it becomes "/opt/x/orvanel.INI"; "C:\x\Orvanel.exe" becomes "C:\x\Orvanel.INI").
std::string SettingsPathForExecutable(const std::string& exePath);

// Reads the file once: every key of kSettingsKeys and the terminal list. A missing or unreadable
// file, a missing key, or an integer that is not one (empty, not decimal, outside 32 bits) gives
// that key's default; a boolean is any integer, true when non-zero. Text is taken as it stands,
// except that one pair of surrounding double quotes is removed, as a Windows profile reader does.
// Terminal sections are taken in the order of their numbers, gaps closed; one without a path is
// left out.
Settings LoadSettings(const std::string& path);

// Reads the file once and replaces it once, atomically: every key of kSettingsKeys in its order,
// rows 1.. of the terminal list as sections "Terminal1".. (rows without a path left out) and row
// 0's rules as "Terminal0" (left out when it has none); every other section, key, comment and
// value of an existing file and its line ends are kept, and terminal sections that already say
// what the list says are left as they stand. Throws Error when the file cannot be read or written.
// A value holding CR, LF or NUL could not be read back: "mt4-path" then keeps the file's value, a
// terminal with such a value is left out, everything else is written, and the returned text says
// so (empty when everything was written).
[[nodiscard]] std::string SaveSettings(const std::string& path, const Settings& s);

}  // namespace orvanel
