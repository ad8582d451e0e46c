#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <optional>
#include <string>
#include <vector>

#include "alerts/AlertTypes.h"

namespace orvanel {

class OutboxWorker;

// The alerts that still have to leave the machine, kept in a SQLite file of their own
// (outbox.db) so that neither a restart nor a server that is down loses one. Every step is kept
// before any delivery is tried; each channel then delivers in order with retries (1 s doubling
// to 5 minutes) while the server or the network is down or refuses the channel's settings, and
// folds the steps of one symbol within a minute into one message; at most 6 messages a minute
// leave per channel, the steps over that going out together in the next. Delivery is at least
// once: a step is removed only after the server accepted it (or refused the message itself, or
// it is a day old). A file that another process holds, or that a full disk cannot grow, stays
// where it is; steps wait in memory until it can be used. Everything runs on a thread of its
// own; no call here waits for it. Lives on the GUI thread.
class AlertOutbox : public QObject {
    Q_OBJECT
public:
    // path the outbox file, logPath the alerts log.
    AlertOutbox(const std::string& path, const std::string& logPath, DeliveryTiming timing = {},
                QObject* parent = nullptr);
    // Stops transfers in flight (their steps stay queued) and closes the file.
    ~AlertOutbox() override;

    // A channel's settings; nullopt holds its steps without delivering them.
    void SetMail(std::optional<MailConfig> config);
    void SetPush(std::optional<PushConfig> config);
    // Keeps step for each of channels.
    void Queue(const AlertStep& step, const std::vector<AlertChannel>& channels);
    // Sends sample now over channel, outside the outbox; testFinished tells the outcome.
    void SendTest(AlertChannel channel, const AlertStep& sample);
    // Steps still waiting (one per channel), as last counted; -1 until the file is open.
    int Pending() const { return pending_; }

signals:
    void pendingChanged(int count);
    void channelChanged(orvanel::AlertChannel channel, bool failing, const QString& message);
    void messageRefused(orvanel::AlertChannel channel, const QString& message);
    void messageDelivered(orvanel::AlertChannel channel, int steps);
    void testFinished(orvanel::AlertChannel channel, bool delivered, const QString& message);
    // For the user: the outbox was damaged and moved aside, or cannot be used at the moment.
    void notice(const QString& message);

private:
    QThread thread_;
    OutboxWorker* worker_;
    int pending_ = -1;
};

}  // namespace orvanel
