#pragma once

#include <optional>
#include <string>

#include "alerts/AlertTypes.h"
#include "settings/AlertSettings.h"

namespace orvanel {

// A channel's settings checked before anything is sent: the config, or a message that says what
// is wrong (the channel stays off, nothing else is affected).
template <typename Config>
struct Checked {
    std::optional<Config> config;
    std::string error;
};

// url must be smtp:// or smtps:// with a host, from one address, to one or more separated by
// commas; the transport rule of CheckTransport holds.
Checked<MailConfig> CheckMailSettings(const AlertSettings& settings, const std::string& password);

// url must be http:// or https:// with a host, format one of ntfy, text or telegram, and
// telegram needs chat_id; the transport rule of CheckTransport holds.
Checked<PushConfig> CheckPushSettings(const AlertSettings& settings, const std::string& url);

std::optional<PushFormat> ParsePushFormat(const std::string& text);

// What a transport address shows of itself in a log line or a message: its scheme and host (and
// port), never its path, query or credentials, which for push addresses are the secret.
std::string RedactedAddress(const std::string& url);

// Anything that leaves this machine has to be encrypted with a verified certificate: to a host
// that is not a loopback address (127.0.0.0/8, ::1, "localhost") only smtps://, smtp:// (which
// then requires STARTTLS) and https:// are accepted. Returns the refusal, or empty when url is
// fine. Decided from the address alone, before any connection is made.
std::string CheckTransport(const std::string& url, AlertChannel channel);

// The host of url as libcurl reads it; empty when url cannot be read.
std::string UrlHost(const std::string& url);

// True when host (as in a URL, IPv6 in brackets or not) is a loopback address.
bool IsLoopbackHost(const std::string& host);

}  // namespace orvanel
