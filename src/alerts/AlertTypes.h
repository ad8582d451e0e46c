#pragma once

#include <QDateTime>
#include <QMetaType>
#include <string>
#include <vector>

#include "signal/AlarmEngine.h"

namespace orvanel {

// The two ways an alarm step leaves the machine; each is switched on by itself.
enum class AlertChannel { Mail, Push };
inline constexpr AlertChannel kAlertChannels[] = {AlertChannel::Mail, AlertChannel::Push};

// "mail" or "push": the channel's name in the outbox and in log lines.
const char* ChannelName(AlertChannel channel);

// One alarm step as it is kept until every channel has delivered it: everything a message needs,
// fixed at the moment of the step (a later change of language or records does not rewrite it).
struct AlertStep {
    // The short symbol as it arrived from the network: never read as markup by a receiver.
    std::string symbol;
    AlarmOrder order = AlarmOrder::Close;
    // The order type in the user's language ("Buy", "Sell", "Close").
    std::string orderText;
    // The alarm line as the alarm log holds it.
    std::string line;
    // The signal, the price and the market time, each on a line with its label.
    std::string details;
    // When the step happened.
    QDateTime when;

    bool operator==(const AlertStep&) const = default;
};

enum class PushFormat { Ntfy, Text, Telegram };

// The e-mail channel once its settings are checked and its password is at hand.
struct MailConfig {
    std::string url;
    std::string from;
    std::vector<std::string> to;
    std::string user;
    std::string password;
};

// The push channel once its settings are checked and its address is at hand.
struct PushConfig {
    std::string url;
    PushFormat format = PushFormat::Ntfy;
    std::string chatId;
};

// How hard and how often delivery is tried. Tests shorten the waits; the program keeps these.
struct DeliveryTiming {
    // The first retry after a transient failure; it doubles up to maxBackoffMs.
    int firstBackoffMs = 1000;
    int maxBackoffMs = 5 * 60 * 1000;
    // Steps of one symbol within this span after a message go out together in the next one.
    int foldMs = 60 * 1000;
    // A step delivered later than this after it happened says when it happened.
    int lateMs = 10 * 60 * 1000;
    // The most steps one message lists; the rest follow in the next.
    int maxStepsPerMessage = 50;
    // Each channel sends at most this many messages within rateWindowMs, so a mirror that flips
    // many symbols cannot burn the user's mail or push quota. Steps over it wait and go out
    // together in the next message allowed.
    int messagesPerWindow = 6;
    int rateWindowMs = 60 * 1000;
    // One delivery, from connecting to the server's last byte; past it the attempt counts as a
    // transient failure (a receiver that drips its answer must not hold the channel).
    int deliveryLimitMs = 30 * 1000;
    // An outbox that cannot be used at the moment (held by another process, a full disk) is
    // tried again at the next step or after this long.
    int reopenMs = 60 * 1000;
};

}  // namespace orvanel

Q_DECLARE_METATYPE(orvanel::AlertChannel)
