#include "alerts/AlertConfig.h"

#include <curl/curl.h>

#include <QHostAddress>

#include <cstring>
#include <memory>

namespace orvanel {
namespace {

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Reads one part of a parsed address. A part that is absent gives an empty string, and as no
// default port is asked for, the port is there only if the address spells it out. libcurl
// allocates the text, so it is copied and then released with curl_free.
std::string Part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) {
        return {};
    }
    std::string value(text);
    curl_free(text);
    return value;
}

// The address as libcurl reads it, so the host checked is the host it connects to.
std::optional<UrlParts> ParseUrl(const std::string& text) {
    // Spaces, tabs and line breaks are refused anywhere in the address, also at its ends; nothing
    // is trimmed first.
    if (text.find_first_of(" \t\r\n") != std::string::npos) {
        return std::nullopt;
    }
    std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
    // With flags of 0 libcurl neither guesses a missing scheme nor takes one it does not support,
    // so "mail.example.com" alone cannot be read.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    UrlParts parts{Part(url.get(), CURLUPART_SCHEME), Part(url.get(), CURLUPART_HOST),
                   Part(url.get(), CURLUPART_PORT)};
    if (parts.host.empty()) {
        return std::nullopt;
    }
    return parts;
}

std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// A bare address (local@domain): what SMTP's MAIL FROM and RCPT TO take and a header can hold
// without quoting.
bool PlainAddress(const std::string& address) {
    const auto at = address.find('@');
    // Needs exactly one '@' with text on both sides: "@example.com", "name@" and "a@b@c" all fail.
    if (at == std::string::npos || at == 0 || at + 1 == address.size() ||
        address.find('@', at + 1) != std::string::npos) {
        return false;
    }
    for (const char c : address) {
        const auto u = static_cast<unsigned char>(c);
        // Control characters and spaces would break up an SMTP command or a header line, and the
        // listed punctuation has a meaning of its own in address headers. Bytes from 0x80 up pass.
        if (u <= 0x20 || u == 0x7f || c == '<' || c == '>' || c == ',' || c == '"' || c == '(' ||
            c == ')' || c == ';' || c == '\\') {
            return false;
        }
    }
    return true;
}

}  // namespace

const char* ChannelName(AlertChannel channel) {
    return channel == AlertChannel::Mail ? "mail" : "push";
}

std::optional<PushFormat> ParsePushFormat(const std::string& text) {
    if (text == "ntfy") {
        return PushFormat::Ntfy;
    }
    if (text == "text") {
        return PushFormat::Text;
    }
    if (text == "telegram") {
        return PushFormat::Telegram;
    }
    return std::nullopt;
}

bool IsLoopbackHost(const std::string& host) {
    std::string bare = host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    }
    if (bare == "localhost") {
        return true;
    }
    // Numeric addresses only, as written (a name other than localhost is never taken for one).
    QHostAddress address;
    if (!address.setAddress(QString::fromStdString(bare)) || !address.scopeId().isEmpty()) {
        return false;
    }
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        return (address.toIPv4Address() >> 24) == 127;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        return std::memcmp(v6.c, kLoopback, 16) == 0 ||
               (std::memcmp(v6.c, kMapped, 12) == 0 && v6.c[12] == 127);
    }
    return false;
}

std::string UrlHost(const std::string& url) {
    const std::optional<UrlParts> parts = ParseUrl(url);
    return parts ? parts->host : std::string();
}

std::string RedactedAddress(const std::string& url) {
    const std::optional<UrlParts> parts = ParseUrl(url);
    if (!parts) {
        return "(an address that cannot be read)";
    }
    std::string shown = parts->scheme + "://" + parts->host;
    if (!parts->port.empty()) {
        shown += ":" + parts->port;
    }
    return shown;
}

std::string CheckTransport(const std::string& url, AlertChannel channel) {
    const std::optional<UrlParts> parts = ParseUrl(url);
    const bool mail = channel == AlertChannel::Mail;
    if (!parts) {
        return mail ? "The mail address is not a valid URL (smtp://HOST:PORT or smtps://HOST:PORT)"
                    : "The push address is not a valid URL (https://...)";
    }
    const std::string& scheme = parts->scheme;
    // The scheme is checked before the encryption rule, which can then assume that a push address
    // is either http or https.
    if (mail ? (scheme != "smtp" && scheme != "smtps") : (scheme != "http" && scheme != "https")) {
        return mail ? "The mail address must start with smtp:// or smtps://, not " + scheme + "://"
                    : "The push address must start with https://, not " + scheme + "://";
    }
    // smtp:// to a remote host is sent only after STARTTLS (required, not tried); plain HTTP
    // has no such upgrade.
    if (!mail && scheme == "http" && !IsLoopbackHost(parts->host)) {
        return "Refused to send push alerts without encryption to " + RedactedAddress(url) +
               ": use https:// (plain http:// only reaches this machine)";
    }
    return {};
}

Checked<MailConfig> CheckMailSettings(const AlertSettings& settings, const std::string& password) {
    Checked<MailConfig> checked;
    if (std::string refusal = CheckTransport(settings.mailUrl, AlertChannel::Mail);
        !refusal.empty()) {
        checked.error = refusal;
        return checked;
    }
    MailConfig config;
    config.url = settings.mailUrl;
    config.from = Trim(settings.mailFrom);
    if (!PlainAddress(config.from)) {
        checked.error = "The mail sender (from=) is not an address like name@example.com";
        return checked;
    }
    std::string_view rest = settings.mailTo;
    while (true) {
        const auto comma = rest.find(',');
        const std::string address = Trim(rest.substr(0, comma));
        if (!address.empty()) {
            if (!PlainAddress(address)) {
                checked.error = "The mail recipient \"" + address +
                                "\" (to=) is not an address like name@example.com";
                return checked;
            }
            config.to.push_back(address);
        }
        // Without a comma, substr(0, npos) above has already taken the rest, so the last piece is
        // handled before the loop ends.
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    if (config.to.empty()) {
        checked.error = "No mail recipient: to= needs one or more addresses, separated by commas";
        return checked;
    }
    // User and password are taken as they are, without trimming or checks; either may be empty.
    config.user = settings.mailUser;
    config.password = password;
    checked.config = std::move(config);
    return checked;
}

Checked<PushConfig> CheckPushSettings(const AlertSettings& settings, const std::string& url) {
    Checked<PushConfig> checked;
    const std::optional<PushFormat> format = ParsePushFormat(settings.pushFormat);
    if (!format) {
        checked.error = "Unknown push format \"" + settings.pushFormat +
                        "\" (format= must be ntfy, text or telegram)";
        return checked;
    }
    // Tested ahead of CheckTransport, which would call an empty address an invalid URL instead of
    // asking for one.
    if (url.empty()) {
        checked.error = "No push address: enter the ntfy, webhook or Telegram URL";
        return checked;
    }
    if (std::string refusal = CheckTransport(url, AlertChannel::Push); !refusal.empty()) {
        checked.error = refusal;
        return checked;
    }
    // A chat id of nothing but spaces or tabs counts as missing. The other formats accept an empty
    // one.
    if (*format == PushFormat::Telegram && Trim(settings.pushChatId).empty()) {
        checked.error = "Telegram needs the chat to write to (chat_id=)";
        return checked;
    }
    checked.config = PushConfig{url, *format, Trim(settings.pushChatId)};
    return checked;
}

}  // namespace orvanel
