#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QThreadPool>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "alerts/AlertTransport.h"
#include "alerts/AlertTypes.h"

class QTimer;

namespace orvanel {

// The outbox's own thread: keeps the queued steps in outbox.db and hands them to the channels'
// senders, one message per channel at a time, oldest first. Transfers run on a small pool of
// their own, so a slow server never holds up the queueing of the next step. Made and used only
// through AlertOutbox.
class OutboxWorker : public QObject {
    Q_OBJECT
public:
    OutboxWorker(std::string path, std::string logPath, DeliveryTiming timing);
    ~OutboxWorker() override;

    // All run on the worker's thread.
    void Open();
    void Close();
    void Configure(AlertChannel channel, std::optional<MailConfig> mail,
                   std::optional<PushConfig> push);
    void Queue(const AlertStep& step, const std::vector<AlertChannel>& channels);
    void SendTest(AlertChannel channel, const AlertStep& sample);

signals:
    void pendingChanged(int count);
    // A channel started or stopped failing (message says why, or that it works again).
    void channelChanged(orvanel::AlertChannel channel, bool failing, const QString& message);
    // A message the server refused for good: reported once, not retried.
    void messageRefused(orvanel::AlertChannel channel, const QString& message);
    void messageDelivered(orvanel::AlertChannel channel, int steps);
    void testFinished(orvanel::AlertChannel channel, bool delivered, const QString& message);
    void notice(const QString& message);

private:
    struct Lane {
        bool configured = false;
        bool busy = false;
        qint64 retryAtMs = 0;
        int backoffMs = 0;
        bool failing = false;
        // When the last message of each symbol went out, for folding.
        std::map<std::string, qint64> lastSentMs;
    };

    bool TryOpen(std::string& reason);
    bool MoveAside(std::string& movedTo, std::string& reason);
    void Pump();
    void StartDelivery(AlertChannel channel, std::vector<qint64> ids, std::vector<AlertStep> steps);
    void Finished(AlertChannel channel, const std::vector<qint64>& ids, const std::string& symbol,
                  qint64 sentAtMs, const DeliveryResult& result);
    void Remove(const std::vector<qint64>& ids);
    void CountPending();
    void Log(AlertChannel channel, const std::string& message);
    Lane& LaneOf(AlertChannel channel) { return lanes_[channel == AlertChannel::Mail ? 0 : 1]; }

    std::string path_;
    std::string logPath_;
    DeliveryTiming timing_;
    std::string connectionName_;
    QSqlDatabase db_;
    bool open_ = false;
    Lane lanes_[2];
    std::optional<MailConfig> mail_;
    std::optional<PushConfig> push_;
    QTimer* wake_ = nullptr;
    QThreadPool senders_;
    std::atomic<bool> abort_{false};
    int pending_ = -1;
};

}  // namespace orvanel
