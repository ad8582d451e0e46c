#pragma once

#include <optional>
#include <string>

// The "[Mail]" and "[Push]" sections of the settings file. The SMTP password and the push address
// are secrets: they live in the desktop keyring, never here; a copy found in the file (written by
// hand or by a provisioning tool) is taken out by TakeAlertSecrets.
namespace orvanel {

struct AlertSettings {
    bool mailEnabled = false;
    // smtp://HOST:PORT or smtps://HOST:PORT.
    std::string mailUrl;
    std::string mailFrom;
    // One or more addresses, separated by commas.
    std::string mailTo;
    // The SMTP login; empty sends without one.
    std::string mailUser;
    bool pushEnabled = false;
    // ntfy, text or telegram.
    std::string pushFormat = "ntfy";
    // The Telegram chat the bot writes to.
    std::string pushChatId;

    bool operator==(const AlertSettings&) const = default;
};

// Secrets that stood in the settings file.
struct AlertSecrets {
    std::optional<std::string> mailPassword;
    std::optional<std::string> pushUrl;
};

// Reads every key of kAlertSettingsKeys; a missing or unreadable file or key gives its default.
AlertSettings LoadAlertSettings(const std::string& path);

// Writes every key of kAlertSettingsKeys, keeping the rest of the file; replaced atomically.
// Throws Error when the file cannot be read or written, or when a value holds a line break.
void SaveAlertSettings(const std::string& path, const AlertSettings& settings);

// The secrets found in the file ("password" under [Mail], "url" under [Push]), without changing
// it.
AlertSecrets FindAlertSecrets(const std::string& path);

// Removes the secret keys from the file, keeping everything else; nothing is written when none
// is there. Called only once the secrets are safe elsewhere. Throws Error like SaveAlertSettings.
void RemoveAlertSecrets(const std::string& path);

}  // namespace orvanel
