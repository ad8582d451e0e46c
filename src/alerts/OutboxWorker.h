#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QThreadPool>
#include <atomic>
#include <deque>
#include <map>
#include <optional>
#include <set>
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
    // Why a lane stopped delivering: the server or network (retried), or a refusal of the
    // channel's settings (retried too, and the user is asked to look at them).
    enum class Failure { None, Transient, Attention };
    struct Lane {
        bool configured = false;
        bool busy = false;
        qint64 retryAtMs = 0;
        int backoffMs = 0;
        Failure failing = Failure::None;
        // When the last message of each symbol went out, for folding.
        std::map<std::string, qint64> lastSentMs;
        // When the messages of the rate window were sent, oldest first.
        std::deque<qint64> sentMs;
        // Steps waited for the rate: the next message takes every waiting step.
        bool throttled = false;
    };
    // A step that could not be kept in the file yet.
    struct Held {
        AlertStep step;
        std::vector<AlertChannel> channels;
    };
    struct Row {
        qint64 id = 0;
        AlertStep step;
    };

    bool OpenFile(std::string& reason);
    bool TryOpen(std::string& reason, bool& damaged);
    bool MoveAside(std::string& movedTo, std::string& reason);
    void CloseFile();
    // Opens the file if needed and writes what waits in memory (steps, removals). False when the
    // file cannot be used at the moment; it is tried again later.
    bool Sync();
    void ScheduleSync();
    bool WriteHeld(std::string& reason, bool& damaged);
    bool WriteRemovals();
    void Unusable(const std::string& reason);
    void Expire(qint64 now);
    std::vector<Row> Waiting(AlertChannel channel);
    void Pump();
    void StartDelivery(AlertChannel channel, std::vector<qint64> ids, std::vector<AlertStep> steps,
                       int moreSteps, std::vector<std::string> symbols);
    void Finished(AlertChannel channel, const std::vector<qint64>& ids,
                  const std::vector<std::string>& symbols, qint64 sentAtMs,
                  const DeliveryResult& result);
    void Remove(const std::vector<qint64>& ids);
    void CountPending();
    void Log(AlertChannel channel, const std::string& message);
    void LogLine(const std::string& line);
    TransferLimits Limits();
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
    QTimer* retry_ = nullptr;
    QThreadPool senders_;
    std::atomic<bool> abort_{false};
    int pending_ = -1;
    // Rows of the file still waiting, as last counted (beside held_).
    int filePending_ = 0;
    // Steps that arrived while the file could not be used, oldest first.
    std::deque<Held> held_;
    // Rows that left the outbox (delivered, refused, expired) whose removal from the file has
    // not succeeded yet: never sent again by this run, whatever the file says.
    std::set<qint64> gone_;
    bool syncPosted_ = false;
    // The user was told that the file cannot be used; told again only after it could.
    bool unusable_ = false;
    bool heldDropLogged_ = false;
    bool removeFailureLogged_ = false;
};

}  // namespace orvanel
