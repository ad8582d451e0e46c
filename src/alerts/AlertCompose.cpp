#include "alerts/AlertCompose.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <QUuid>
#include <algorithm>

#include "signal/MarkupEscape.h"

namespace orvanel {
namespace {

std::string Joined(const std::vector<std::string>& lines, const char* separator) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += lines[i];
    }
    return text;
}

bool IsAscii(const std::string& text) {
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass as ASCII
        // without the cast.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// A header value on one line; outside ASCII an RFC 2047 encoded word, which mail readers and
// ntfy both decode.
std::string HeaderValue(const std::string& text) {
    // Control characters go before the form is chosen, because the ASCII branch hands its text
    // back as it is and a CR LF left in it would end the header line.
    const std::string plain =
        WithoutControlCharacters(QString::fromUtf8(text)).toUtf8().toStdString();
    if (IsAscii(plain)) {
        return plain;
    }
    // The base64 is of the UTF-8 bytes: "é" (C3 A9) becomes =?UTF-8?B?w6k=?=.
    return "=?UTF-8?B?" + QByteArray::fromStdString(plain).toBase64().toStdString() + "?=";
}

// MIME allows at most 76 characters on a base64 line. 60 bytes encode to 80 characters, giving one
// line of 76 and one of 4, each with its CR LF; empty input gives an empty string.
std::string WrappedBase64(const std::string& bytes) {
    const QByteArray encoded = QByteArray::fromStdString(bytes).toBase64();
    std::string wrapped;
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        wrapped.append(encoded.constData() + i,
                       static_cast<std::size_t>(std::min<qsizetype>(76, encoded.size() - i)));
        wrapped += "\r\n";
    }
    return wrapped;
}

// The steps a message counts without listing them.
std::string MoreStepsLine(int moreSteps) {
    return "and " + std::to_string(moreSteps) + (moreSteps == 1 ? " more step" : " more steps");
}

std::string JsonBody(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

std::string AlertTitle(const std::vector<AlertStep>& steps, int moreSteps) {
    if (steps.empty()) {
        return "Orvanel";
    }
    const bool oneSymbol =
        moreSteps == 0 && std::all_of(steps.begin(), steps.end(), [&](const AlertStep& step) {
            return step.symbol == steps.front().symbol;
        });
    if (!oneSymbol) {
        return "Orvanel: " + std::to_string(steps.size() + static_cast<std::size_t>(moreSteps)) +
               " alarm steps";
    }
    const AlertStep& newest = steps.back();
    return "Orvanel: " + newest.orderText + " " + newest.symbol;
}

std::vector<std::string> AlertLines(const std::vector<AlertStep>& steps, const QDateTime& sentAt,
                                    int lateMs, int moreSteps) {
    std::vector<std::string> lines;
    lines.reserve(steps.size());
    for (const AlertStep& step : steps) {
        std::string line = step.line;
        if (step.when.isValid() && step.when.msecsTo(sentAt) > lateMs) {
            line += " (late: " +
                    step.when.toLocalTime().toString(QStringLiteral("HH:mm:ss")).toStdString() +
                    ")";
        }
        lines.push_back(std::move(line));
    }
    if (moreSteps > 0) {
        lines.push_back(MoreStepsLine(moreSteps));
    }
    return lines;
}

// The part after the last '@' is the domain; a sender without one gets a name under .invalid, a
// top-level domain reserved so that it never belongs to anyone.
std::string NewMessageId(const std::string& from) {
    const auto at = from.rfind('@');
    const std::string domain = at == std::string::npos ? "orvanel.invalid" : from.substr(at + 1);
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + "@" + domain;
}

std::string ComposeMail(const MailConfig& config, const std::vector<AlertStep>& steps,
                        const QDateTime& sentAt, int lateMs, const std::string& messageId,
                        int moreSteps) {
    const std::vector<std::string> lines = AlertLines(steps, sentAt, lateMs);
    std::string body;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0) {
            body += "\r\n";
        }
        body += lines[i] + "\r\n";
        // The details are ours, one label and value per line; only their line ends change.
        for (const QString& detail :
             QString::fromUtf8(steps[i].details).split(u'\n', Qt::SkipEmptyParts)) {
            body += detail.toUtf8().toStdString() + "\r\n";
        }
    }
    if (moreSteps > 0) {
        body += "\r\n" + MoreStepsLine(moreSteps) + "\r\n";
    }
    std::string mail;
    mail += "From: " + HeaderValue(config.from) + "\r\n";
    mail += "To: " + HeaderValue(Joined(config.to, ", ")) + "\r\n";
    mail += "Subject: " + HeaderValue(AlertTitle(steps, moreSteps)) + "\r\n";
    mail += "Date: " + sentAt.toString(Qt::RFC2822Date).toStdString() + "\r\n";
    mail += "Message-ID: <" + messageId + ">\r\n";
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: text/plain; charset=UTF-8\r\n";
    mail += "Content-Transfer-Encoding: base64\r\n";
    mail += "\r\n";
    mail += WrappedBase64(body);
    return mail;
}

PushRequest BuildPushRequest(const PushConfig& config, const std::vector<AlertStep>& steps,
                             const QDateTime& sentAt, int lateMs, int moreSteps) {
    const std::string text = Joined(AlertLines(steps, sentAt, lateMs, moreSteps), "\n");
    PushRequest request;
    switch (config.format) {
        case PushFormat::Ntfy: {
            const AlarmOrder order = steps.empty() ? AlarmOrder::Close : steps.back().order;
            request.headers.push_back("Content-Type: text/plain; charset=utf-8");
            request.headers.push_back("Title: " + HeaderValue(AlertTitle(steps, moreSteps)));
            request.headers.push_back(std::string("Priority: ") +
                                      (order == AlarmOrder::Close ? "default" : "high"));
            request.headers.push_back(std::string("Tags: ") +
                                      (order == AlarmOrder::Buy    ? "chart_with_upwards_trend"
                                       : order == AlarmOrder::Sell ? "chart_with_downwards_trend"
                                                                   : "white_check_mark"));
            request.body = text;
            break;
        }
        case PushFormat::Text:
            request.headers.push_back("Content-Type: application/json");
            request.body = JsonBody({{QStringLiteral("text"), QString::fromUtf8(text)}});
            break;
        case PushFormat::Telegram:
            request.headers.push_back("Content-Type: application/json");
            request.body =
                JsonBody({{QStringLiteral("chat_id"), QString::fromStdString(config.chatId)},
                          {QStringLiteral("text"), QString::fromUtf8(text)}});
            break;
    }
    return request;
}

}  // namespace orvanel
