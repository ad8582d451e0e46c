/*
 * Writes and reads the text form in which a market snapshot passes between processes. Encoding
 * joins a fixed prefix, the market time and the payload without checking them; decoding takes the
 * message apart again and refuses it at the first rule it breaks. The checks go from the frame
 * inwards: prefix, time, size, bytes, UTF-8, then one record after another. The functions share no
 * state, so calls need no order.
 */
#include "service/SnapshotCodec.h"

#include <QByteArrayView>
#include <charconv>
#include <cmath>
#include <vector>

namespace orvanel::service {

namespace {

// The closing space belongs to the prefix: it ends the format number, so a message starting
// "orvanel-snapshot 12" does not match.
constexpr std::string_view kMagic = "orvanel-snapshot 1 ";

// Accepts text only when the number fills it to the last character: "0.5x" stops at the x and is
// refused. from_chars also reads "inf" and "nan", which the isfinite test turns away.
bool ParseDouble(std::string_view text, double& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() &&
           std::isfinite(value);
}

// "yyyy.MM.dd HH:mm:ss"
bool IsMarketTime(std::string_view text) {
    static constexpr std::string_view shape = "dddd.dd.dd dd:dd:dd";
    if (text.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A 'd' in the shape stands for one digit; any other character must match itself.
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// What is wrong with one record's inside (between "(" and ")"), or empty when nothing is.
std::string CheckRecord(std::string_view inside) {
    std::vector<std::string_view> keys;
    std::string_view symbol;
    std::string_view signal;
    std::string_view price;
    std::string_view time;
    while (true) {
        const size_t comma = inside.find(',');
        const std::string_view field = inside.substr(0, comma);
        const size_t eq = field.find('=');
        if (eq == std::string_view::npos || eq == 0) {
            return "a field without a name and '='";
        }
        const std::string_view key = field.substr(0, eq);
        const std::string_view value = field.substr(eq + 1);
        for (const std::string_view seen : keys) {
            if (seen == key) {
                return "a field named twice";
            }
        }
        keys.push_back(key);
        if (key == "Symbol") {
            symbol = value;
        } else if (key == "Signal") {
            signal = value;
        } else if (key == "Price") {
            price = value;
        } else if (key == "Time") {
            if (comma == std::string_view::npos) {
                return "Time as the last field";
            }
            time = value;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        // After a trailing comma the next round sees an empty field and refuses it for lacking
        // '='.
        inside.remove_prefix(comma + 1);
    }
    double number = 0;
    if (symbol.empty()) {
        return "no Symbol";
    }
    // A missing Signal or Price is still an empty view here, which ParseDouble refuses, so absence
    // needs no test of its own.
    if (!ParseDouble(signal, number) || number < -1 || number > 1) {
        return "a Signal that is not a number from -1 to 1";
    }
    if (!ParseDouble(price, number) || number <= 0) {
        return "a Price that is not a number above 0";
    }
    if (!IsMarketTime(time)) {
        return "a Time that is not yyyy.MM.dd HH:mm:ss";
    }
    return {};
}

}  // namespace

std::string EncodeSnapshot(std::int64_t marketTime, std::string_view payload) {
    std::string message(kMagic);
    message += std::to_string(marketTime);
    message += '\n';
    message += payload;
    return message;
}

std::optional<SnapshotMessage> DecodeSnapshot(std::string_view message, std::string& reason) {
    if (message.substr(0, kMagic.size()) != kMagic) {
        reason = "not an orvanel-snapshot 1 message";
        return std::nullopt;
    }
    message.remove_prefix(kMagic.size());
    const size_t newline = message.find('\n');
    SnapshotMessage snapshot;
    const std::string_view time = message.substr(0, newline);
    // The number must end exactly at the newline, so "1797330615 " with a trailing blank is
    // refused.
    const auto [end, ec] =
        std::from_chars(time.data(), time.data() + time.size(), snapshot.marketTime);
    if (newline == std::string_view::npos || time.empty() || ec != std::errc() ||
        end != time.data() + time.size()) {
        reason = "no market time";
        return std::nullopt;
    }
    std::string_view payload = message.substr(newline + 1);
    if (payload.empty() || payload.size() > kMaxSnapshotPayload) {
        reason = payload.empty() ? "an empty payload" : "a payload over 1 MiB";
        return std::nullopt;
    }
    for (const unsigned char c : payload) {
        if (c < 0x20 || c == 0x7f) {
            reason = "a control character in the payload";
            return std::nullopt;
        }
    }
    // The payload goes into every SOAP answer as it is: a byte that is not UTF-8 there, or one
    // of the two characters XML cannot hold at all (U+FFFE, U+FFFF), makes every answer
    // ill-formed.
    if (!QByteArrayView(payload.data(), static_cast<qsizetype>(payload.size())).isValidUtf8()) {
        reason = "a payload that is not UTF-8";
        return std::nullopt;
    }
    // Searching for raw bytes works because the text is known to be valid UTF-8 by now: these
    // three-byte sequences cannot straddle two characters.
    if (payload.find("\xef\xbf\xbe") != std::string_view::npos ||
        payload.find("\xef\xbf\xbf") != std::string_view::npos) {
        reason = "a character XML cannot carry (U+FFFE or U+FFFF) in the payload";
        return std::nullopt;
    }
    for (std::string_view rest = payload; !rest.empty();) {
        const size_t close = rest.find(')');
        // Testing for '(' first means close is at least 1, so close - 1 cannot wrap. A second '('
        // before the ')' is refused: "(a=1(b=2)" fails here.
        if (rest.front() != '(' || close == std::string_view::npos ||
            rest.substr(1, close - 1).find('(') != std::string_view::npos) {
            reason = "text that is not a list of (...) records";
            return std::nullopt;
        }
        // CheckRecord's empty answer also clears reason, so it is empty when decoding succeeds.
        reason = CheckRecord(rest.substr(1, close - 1));
        if (!reason.empty()) {
            reason = "a record with " + reason;
            return std::nullopt;
        }
        rest.remove_prefix(close + 1);
    }
    snapshot.payload = std::string(payload);
    return snapshot;
}

}  // namespace orvanel::service
