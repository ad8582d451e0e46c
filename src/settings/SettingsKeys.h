#pragma once

#include <array>
#include <string>
#include <variant>

#include "settings/AlertSettings.h"
#include "settings/Settings.h"

// Every key of the settings file, each spelled once: LoadSettings and SaveSettings read and write
// through these tables.
namespace orvanel {

inline constexpr const char* kFormSection = "Form";
inline constexpr const char* kNotificationsSection = "Notifications";
// Sections "Terminal0", "Terminal1", ... hold the terminal list beyond "mt4-path".
inline constexpr const char* kTerminalSectionStem = "Terminal";

// The "mt4-path" key: the path of the terminal list's row 0.
struct TerminalDirectoryField {};

// One key and the Settings field it holds. Booleans are written as "1" and "0" and read as any
// integer, true when non-zero; integers in decimal; text as it stands (quoted where the reader
// would otherwise lose blanks or quotes around it).
struct SettingsKey {
    const char* section;
    const char* key;
    std::variant<bool Settings::*, int Settings::*, TerminalDirectoryField> field;
    // What a text value is, for the message when it cannot be saved.
    const char* description = nullptr;
};

// In the order a new file lists them.
inline constexpr std::array<SettingsKey, 8> kSettingsKeys = {{
    {kFormSection, "sound", &Settings::sound},
    {kFormSection, "hint", &Settings::hint},
    {kFormSection, "OpenS", &Settings::openLamps},
    {kFormSection, "CloseS", &Settings::closeLamps},
    {kFormSection, "MaxS", &Settings::sensitivity},
    {kFormSection, "serverindex", &Settings::serverIndex},
    {kFormSection, "mt4-path", TerminalDirectoryField{}, "the terminal directory"},
    {kNotificationsSection, "enabled", &Settings::notifications},
}};

// One key of a "Terminal<n>" section and the TerminalEntry field it holds.
struct TerminalKey {
    const char* key;
    std::string TerminalEntry::*field;
};

// The path of row 0 is "mt4-path" above; its section holds only the rules.
inline constexpr TerminalKey kTerminalPathKey = {"path", &TerminalEntry::path};
inline constexpr std::array<TerminalKey, 3> kTerminalRuleKeys = {{
    {"prefix", &TerminalEntry::prefix},
    {"suffix", &TerminalEntry::suffix},
    {"map", &TerminalEntry::map},
}};

// ---- Alerts off the machine: [Mail] and [Push] ----
inline constexpr const char* kMailSection = "Mail";
inline constexpr const char* kPushSection = "Push";
// Secrets: read from the file once, moved into the keyring and removed from the file; never
// written here.
inline constexpr const char* kMailPasswordKey = "password";
inline constexpr const char* kPushUrlKey = "url";

// One key of the alert sections and the AlertSettings field it holds, written as kSettingsKeys.
struct AlertSettingsKey {
    const char* section;
    const char* key;
    std::variant<bool AlertSettings::*, std::string AlertSettings::*> field;
};

inline constexpr std::array<AlertSettingsKey, 8> kAlertSettingsKeys = {{
    {kMailSection, "enabled", &AlertSettings::mailEnabled},
    {kMailSection, "url", &AlertSettings::mailUrl},
    {kMailSection, "from", &AlertSettings::mailFrom},
    {kMailSection, "to", &AlertSettings::mailTo},
    {kMailSection, "user", &AlertSettings::mailUser},
    {kPushSection, "enabled", &AlertSettings::pushEnabled},
    {kPushSection, "format", &AlertSettings::pushFormat},
    {kPushSection, "chat_id", &AlertSettings::pushChatId},
}};

}  // namespace orvanel
