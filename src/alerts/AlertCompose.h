#pragma once

#include <QDateTime>
#include <string>
#include <vector>

#include "alerts/AlertTypes.h"

// The bytes of a message: one or more steps (of one symbol, or of several when steps had to wait
// for the channel's rate), as a mail or a push request. Texts
// from the network go into plain-text bodies and JSON strings, which no receiver reads as markup;
// header values lose control characters so a symbol cannot start a header of its own.
namespace orvanel {

// "Orvanel: <order type> <symbol>" of the newest step; "Orvanel: <n> alarm steps" when the
// steps (with moreSteps beyond them) are of several symbols.
std::string AlertTitle(const std::vector<AlertStep>& steps, int moreSteps = 0);

// The steps' alarm lines, oldest first, each followed by " (late: HH:mm:ss)" (the local time of
// the step) when sentAt is more than lateMs after it. moreSteps, the steps the message counts
// without listing, add a last line "and <n> more steps".
std::vector<std::string> AlertLines(const std::vector<AlertStep>& steps, const QDateTime& sentAt,
                                    int lateMs, int moreSteps = 0);

// A complete RFC 5322 message: From, To, Subject (the title; an encoded word when it is not
// ASCII), Date, Message-ID, a UTF-8 plain-text body in base64. The body lists every step with its
// line and its details. CR LF line ends.
std::string ComposeMail(const MailConfig& config, const std::vector<AlertStep>& steps,
                        const QDateTime& sentAt, int lateMs, const std::string& messageId,
                        int moreSteps = 0);

// A fresh Message-ID (without angle brackets) in the sender's domain.
std::string NewMessageId(const std::string& from);

struct PushRequest {
    // Complete header lines, "Name: value".
    std::vector<std::string> headers;
    std::string body;
};

// ntfy: the lines as UTF-8 text with Title, Priority (high for an open step, default for a
// close) and Tags of the newest step; text: {"text": ...}; telegram: {"chat_id": ..., "text":
// ...}, without a parse mode so nothing is read as markup.
PushRequest BuildPushRequest(const PushConfig& config, const std::vector<AlertStep>& steps,
                             const QDateTime& sentAt, int lateMs, int moreSteps = 0);

}  // namespace orvanel
