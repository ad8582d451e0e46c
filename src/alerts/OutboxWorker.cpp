/*
 * Moves alarm steps from memory through an SQLite table to the mail and push servers, and drops a
 * row once it is delivered, refused for good or too old. A step enters through Queue and waits in
 * held_ until Sync writes it as one row per channel. Pump then picks rows for each channel's lane,
 * and StartDelivery runs the transfer on a pool thread. The outcome comes back as a queued call to
 * Finished, so the lanes, gone_ and the database connection stay with the worker's own thread.
 * Open has to run first because it creates the timers; Close ends the transfers before it lets go
 * of the file.
 */
#include "alerts/OutboxWorker.h"

#include <QDateTime>
#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <limits>

#include "alerts/AlertCompose.h"
#include "alerts/AlertConfig.h"
#include "alerts/AlertLog.h"
#include "base/FileAside.h"
#include "base/LocaleConvert.h"
#include "base/SqliteFile.h"

namespace orvanel {
namespace {

// Texts go into BLOB columns as raw bytes, so Text gives back exactly what was stored even when it
// is not valid UTF-8.
QByteArray Bytes(const std::string& text) {
    return QByteArray::fromStdString(text);
}

std::string Text(const QVariant& value) {
    return value.toByteArray().toStdString();
}

// The fixed phrase stands in when the driver gives no text, so a log line or notice built around
// the reason is never left with an empty one.
std::string Describe(const QSqlError& error) {
    const QString text = error.text().trimmed();
    return text.isEmpty() ? std::string("unknown database error") : text.toStdString();
}

QString ChannelTitle(AlertChannel channel) {
    return channel == AlertChannel::Mail ? QStringLiteral("E-mail alerts")
                                         : QStringLiteral("Push alerts");
}

}  // namespace

// At most this many steps wait in memory while the file cannot be used.
constexpr std::size_t kMaxHeldSteps = 1000;
// Steps older than this leave the outbox unsent: yesterday's alert helps nobody.
constexpr qint64 kExpireMs = 24LL * 3600 * 1000;
// How long a statement waits for another process that holds the file.
constexpr int kBusyTimeoutMs = 5000;

OutboxWorker::OutboxWorker(std::string path, std::string logPath, DeliveryTiming timing)
    : path_(std::move(path)), logPath_(std::move(logPath)), timing_(timing) {
    // Qt registers database connections by name for the whole process, so two workers with one
    // name would replace each other's connection. The counter is atomic so that workers built on
    // different threads still get different numbers.
    static std::atomic<int> serial{0};
    connectionName_ = "orvanel-outbox-" + std::to_string(++serial);
    // One transfer per channel at a time.
    senders_.setMaxThreadCount(2);
}

OutboxWorker::~OutboxWorker() = default;

// Must run in the worker's own thread, since a timer has to live in the thread of its parent. It
// comes before any Queue or Configure: Unusable uses retry_ and Pump uses wake_ without a null
// check. Nothing is sent from here; Configure, a queued step or a timer calls Pump.
void OutboxWorker::Open() {
    wake_ = new QTimer(this);
    wake_->setSingleShot(true);
    connect(wake_, &QTimer::timeout, this, &OutboxWorker::Pump);
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, [this] {
        if (Sync()) {
            Pump();
        }
    });
    Sync();
    CountPending();
}

// Tries at most twice: once on the file as it is and, only when that one is damaged, once on a
// fresh file after the old one was moved aside. True can therefore mean a new, empty outbox. On
// false, reason says why and the connection is closed.
bool OutboxWorker::OpenFile(std::string& reason) {
    bool damaged = false;
    if (TryOpen(reason, damaged)) {
        return true;
    }
    // Dropped before the file is moved, because an open handle can block the move, and so that the
    // next TryOpen registers the connection name afresh.
    CloseFile();
    // Busy, locked, read-only, a full disk: the file and its alerts stay where they are.
    if (!damaged) {
        return false;
    }
    std::string movedTo, moveError;
    if (!MoveAside(movedTo, moveError)) {
        reason += "; it could not be moved aside: " + moveError;
        return false;
    }
    std::string second;
    // Damage found in the new file is not followed by another move, so one call leaves at most one
    // file aside.
    if (!TryOpen(second, damaged)) {
        CloseFile();
        reason = second;
        return false;
    }
    emit notice(QString::fromLocal8Bit("The alert outbox " + path_ + " was damaged (" + reason +
                                       "); it was moved to " + movedTo +
                                       " and a new outbox was started."));
    return true;
}

bool OutboxWorker::TryOpen(std::string& reason, bool& damaged) {
    damaged = false;
    QSqlError error;
    if (!OpenSqliteFile(db_, connectionName_, path_, &error)) {
        reason = error.isValid() ? Describe(error) : kNoSqliteDriver;
        damaged = IsSqliteDamage(error);
        return false;
    }
    QSqlQuery query(db_);
    const auto failed = [&] {
        reason = Describe(query.lastError());
        damaged = IsSqliteDamage(query.lastError());
        return false;
    };
    // Another process holding the file is waited for this long, then the file counts as
    // unusable for the moment. A queued step is the trader's only copy of an alert: each commit
    // reaches the disk.
    if (!query.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(kBusyTimeoutMs)) ||
        !query.exec(QStringLiteral("PRAGMA synchronous=FULL")) ||
        !query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS outbox(id INTEGER PRIMARY KEY AUTOINCREMENT, channel TEXT "
            "NOT NULL, symbol BLOB NOT NULL, ord INTEGER NOT NULL, order_text BLOB NOT NULL, line "
            "BLOB NOT NULL, details BLOB NOT NULL, at_ms INTEGER NOT NULL)")) ||
        !query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next()) {
        return failed();
    }
    // quick_check answers with a single row "ok" for a sound file and with descriptions of the
    // damage otherwise. Such a finding is a query result and not an SQL error, so damaged has to
    // be set by hand.
    if (query.value(0).toString() != QStringLiteral("ok")) {
        reason = "damaged: " + query.value(0).toString().toStdString();
        damaged = true;
        return false;
    }
    open_ = true;
    return true;
}

bool OutboxWorker::MoveAside(std::string& movedTo, std::string& reason) {
    const std::string aside = AsidePath(path_, "damaged", QDateTime::currentDateTime());
    // An empty string means the move succeeded.
    reason = MoveFileAside(path_, aside);
    if (!reason.empty()) {
        return false;
    }
    movedTo = aside;
    return true;
}

// The order matters: db_ must give up its handle before removeDatabase, or Qt warns that the
// connection is still in use. For the same reason no QSqlQuery on it may be alive in the caller.
// Calling this when nothing was opened does no harm.
void OutboxWorker::CloseFile() {
    open_ = false;
    if (db_.isValid()) {
        db_.close();
    }
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(QString::fromStdString(connectionName_));
}

// Blocks until both channels' transfers have noticed abort_ and ended. The flag falls back to
// false only at the very end, after waitForDone, so no running transfer can miss it.
void OutboxWorker::Close() {
    abort_ = true;
    senders_.waitForDone();
    if (wake_ != nullptr) {
        wake_->stop();
    }
    if (retry_ != nullptr) {
        retry_->stop();
    }
    // A last try for what waits in memory, without waiting long for another process: the
    // client is closing.
    if (open_ && (!held_.empty() || !gone_.empty())) {
        QSqlQuery(db_).exec(QStringLiteral("PRAGMA busy_timeout=200"));
        std::string reason;
        bool damaged = false;
        WriteHeld(reason, damaged);
        WriteRemovals();
    }
    // WriteHeld empties held_ when it succeeds, so whatever is left here exists only in memory and
    // is lost with the process.
    if (!held_.empty()) {
        LogLine("outbox: " + std::to_string(held_.size()) +
                " alerts could not be kept in the outbox before closing and are not sent");
        held_.clear();
    }
    CloseFile();
    abort_ = false;
}

// An empty optional switches the lane off; its rows stay in the file until the channel is
// configured again or Expire takes them. Only the back-off is reset: the fold, the rate window and
// the failing state carry over, so new settings do not get round the message limit, and the first
// delivery after a failure is still reported.
void OutboxWorker::Configure(AlertChannel channel, std::optional<MailConfig> mail,
                             std::optional<PushConfig> push) {
    Lane& lane = LaneOf(channel);
    if (channel == AlertChannel::Mail) {
        mail_ = std::move(mail);
        lane.configured = mail_.has_value();
    } else {
        push_ = std::move(push);
        lane.configured = push_.has_value();
    }
    // New settings deserve a fresh try at once.
    lane.retryAtMs = 0;
    lane.backoffMs = 0;
    Pump();
}

void OutboxWorker::Queue(const AlertStep& step, const std::vector<AlertChannel>& channels) {
    if (channels.empty()) {
        return;
    }
    // Every step passes through memory, so one that arrives while the file cannot be used
    // waits there and goes in once it can.
    held_.push_back({step, channels});
    // An entry counts once however many channels it has: the 1001st pushes out the oldest. The log
    // line comes once, until WriteHeld has emptied the queue.
    if (held_.size() > kMaxHeldSteps) {
        held_.pop_front();
        if (!heldDropLogged_) {
            heldDropLogged_ = true;
            LogLine("outbox: more than " + std::to_string(kMaxHeldSteps) +
                    " alerts wait for the outbox; the oldest are dropped");
        }
    }
    ScheduleSync();
}

void OutboxWorker::ScheduleSync() {
    // The steps of one poll arrive together: one write (and, while another process holds the
    // file, one wait) for all of them.
    if (syncPosted_) {
        return;
    }
    syncPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before Sync, so a step queued from here on posts a run of its own instead of
            // relying on one that has already begun.
            syncPosted_ = false;
            if (Sync()) {
                Pump();
            } else {
                CountPending();
            }
        },
        Qt::QueuedConnection);
}

// Brings the file level with memory: opens it if needed, adds the held steps, then deletes the
// rows in gone_. False means that the held steps are still in memory and that retry_ is running.
bool OutboxWorker::Sync() {
    std::string reason;
    bool damaged = false;
    if (!open_ && !OpenFile(reason)) {
        Unusable(reason);
        return false;
    }
    if (!WriteHeld(reason, damaged)) {
        if (damaged) {
            // Opened again with its check, the file is then moved aside.
            CloseFile();
        }
        Unusable(reason);
        return false;
    }
    // The result is not needed: Waiting skips the ids in gone_ anyway, and a failed removal arms
    // retry_ itself.
    WriteRemovals();
    if (unusable_) {
        unusable_ = false;
        LogLine("outbox: in use again");
    }
    CountPending();
    return true;
}

// A running timer is not started again, or a steady flow of steps would keep pushing the retry
// away. With a reopenMs of 60 s, a failure at 0 s and further ones at 10 s and 50 s still lead to
// a retry at 60 s. The log line and the notice come once per outage; Sync clears unusable_.
void OutboxWorker::Unusable(const std::string& reason) {
    if (!retry_->isActive()) {
        retry_->start(timing_.reopenMs);
    }
    if (unusable_) {
        return;
    }
    unusable_ = true;
    LogLine("outbox: cannot be used at the moment: " + reason);
    emit notice(QString::fromLocal8Bit(
        "The alert outbox " + path_ + " cannot be used at the moment (" + reason +
        "). New alerts wait in memory and go into it as soon as it can be used again."));
}

// One transaction for everything held: after a failure no row is in the file and held_ is still
// complete, so the next try neither loses nor doubles a step. A step for mail and push becomes two
// rows, which lets each channel finish with it separately.
bool OutboxWorker::WriteHeld(std::string& reason, bool& damaged) {
    if (held_.empty()) {
        return true;
    }
    db_.transaction();
    QSqlQuery insert(db_);
    insert.prepare(
        QStringLiteral("INSERT INTO outbox(channel, symbol, ord, order_text, line, details, at_ms) "
                       "VALUES(?, ?, ?, ?, ?, ?, ?)"));
    bool ok = true;
    for (const Held& held : held_) {
        for (const AlertChannel channel : held.channels) {
            // After exec the positions start again at the first placeholder, so all seven values
            // are bound for every row, in the order of the INSERT's columns.
            insert.addBindValue(QString::fromLatin1(ChannelName(channel)));
            insert.addBindValue(Bytes(held.step.symbol));
            insert.addBindValue(static_cast<int>(held.step.order));
            insert.addBindValue(Bytes(held.step.orderText));
            insert.addBindValue(Bytes(held.step.line));
            insert.addBindValue(Bytes(held.step.details));
            insert.addBindValue(held.step.when.toMSecsSinceEpoch());
            if (!insert.exec()) {
                ok = false;
                break;
            }
        }
        if (!ok) {
            break;
        }
    }
    if (!ok || !db_.commit()) {
        // Read before the rollback, which could replace the connection's last error. When only the
        // commit failed, insert has no error and the connection holds it.
        const QSqlError error = insert.lastError().isValid() ? insert.lastError() : db_.lastError();
        reason = Describe(error);
        damaged = IsSqliteDamage(error);
        db_.rollback();
        return false;
    }
    held_.clear();
    heldDropLogged_ = false;
    return true;
}

// Deletes all the ids in gone_ or none. Repeating it is harmless, since deleting an id that is not
// there succeeds. With the file closed it reports true and keeps gone_ for the next Sync.
bool OutboxWorker::WriteRemovals() {
    if (gone_.empty() || !open_) {
        return true;
    }
    db_.transaction();
    QSqlQuery remove(db_);
    remove.prepare(QStringLiteral("DELETE FROM outbox WHERE id = ?"));
    bool ok = true;
    for (const qint64 id : gone_) {
        remove.addBindValue(id);
        if (!remove.exec()) {
            ok = false;
            break;
        }
    }
    if (!ok || !db_.commit()) {
        const std::string reason =
            Describe(remove.lastError().isValid() ? remove.lastError() : db_.lastError());
        db_.rollback();
        if (!removeFailureLogged_) {
            removeFailureLogged_ = true;
            LogLine("outbox: alerts that left the outbox could not be removed from it (" + reason +
                    "); they are not sent again");
        }
        if (!retry_->isActive()) {
            retry_->start(timing_.reopenMs);
        }
        return false;
    }
    gone_.clear();
    removeFailureLogged_ = false;
    return true;
}

// Applies to every channel, configured or not. A step of 09:00 leaves with the first Pump after
// 09:00 the next day. If the query fails nothing expires now, and the next Pump asks again.
void OutboxWorker::Expire(qint64 now) {
    QSqlQuery old(db_);
    old.prepare(QStringLiteral("SELECT id, channel FROM outbox WHERE at_ms < ?"));
    old.addBindValue(now - kExpireMs);
    if (!old.exec()) {
        return;
    }
    std::map<std::string, int> expired;
    while (old.next()) {
        // An id already in gone_ is not counted, so a row whose deletion failed earlier is not
        // logged as expired a second time.
        if (gone_.insert(old.value(0).toLongLong()).second) {
            ++expired[old.value(1).toString().toStdString()];
        }
    }
    if (expired.empty()) {
        return;
    }
    for (const auto& [channel, count] : expired) {
        LogLine(channel + ": " + std::to_string(count) + (count == 1 ? " alert" : " alerts") +
                " older than 24 hours left the outbox unsent");
    }
    WriteRemovals();
    CountPending();
}

// The channel's rows, oldest first, without those in gone_ that the file still holds. A failed
// query gives an empty list, which Pump treats as nothing to send.
std::vector<OutboxWorker::Row> OutboxWorker::Waiting(AlertChannel channel) {
    std::vector<Row> rows;
    QSqlQuery query(db_);
    query.prepare(
        QStringLiteral("SELECT id, symbol, ord, order_text, line, details, at_ms "
                       "FROM outbox WHERE channel = ? ORDER BY id"));
    query.addBindValue(QString::fromLatin1(ChannelName(channel)));
    if (!query.exec()) {
        return rows;
    }
    while (query.next()) {
        const qint64 id = query.value(0).toLongLong();
        if (gone_.count(id) != 0) {
            continue;
        }
        // The inner braces fill AlertStep by position, so a field added or moved there has to be
        // matched here and in the SELECT.
        rows.push_back({id,
                        {Text(query.value(1)), static_cast<AlarmOrder>(query.value(2).toInt()),
                         Text(query.value(3)), Text(query.value(4)), Text(query.value(5)),
                         QDateTime::fromMSecsSinceEpoch(query.value(6).toLongLong())}});
    }
    return rows;
}

// Can be called at any moment: it does nothing while the file is closed and passes over lanes that
// are busy. Each lane starts at most one message per call, and Finished calls again for the rest.
// A lane held by back-off, fold or rate puts its time into nextWake, and the earliest one sets the
// timer.
void OutboxWorker::Pump() {
    if (!open_) {
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Expire(now);
    qint64 nextWake = std::numeric_limits<qint64>::max();
    for (const AlertChannel channel : kAlertChannels) {
        Lane& lane = LaneOf(channel);
        if (!lane.configured || lane.busy) {
            continue;
        }
        if (now < lane.retryAtMs) {
            nextWake = std::min(nextWake, lane.retryAtMs);
            continue;
        }
        const std::vector<Row> rows = Waiting(channel);
        std::vector<qint64> ids;
        std::vector<AlertStep> steps;
        std::vector<std::string> symbols;
        int more = 0;
        // ids takes every row, steps only the first maxStepsPerMessage. With 70 rows in a
        // throttled lane the message lists 50, more is 20, and all 70 rows leave the outbox on
        // delivery. The unthrottled loop stops at the limit instead, so there more stays 0 and the
        // remaining rows wait.
        const auto take = [&](const Row& row) {
            ids.push_back(row.id);
            if (std::find(symbols.begin(), symbols.end(), row.step.symbol) == symbols.end()) {
                symbols.push_back(row.step.symbol);
            }
            if (static_cast<int>(steps.size()) < timing_.maxStepsPerMessage) {
                steps.push_back(row.step);
            } else {
                ++more;
            }
        };
        if (lane.throttled) {
            // Steps waited for the rate: this message takes every one of them, whatever the
            // symbol, listing the oldest and counting the rest.
            for (const Row& row : rows) {
                take(row);
            }
        } else {
            // The oldest step whose symbol may have a message now decides the symbol; every
            // waiting step of that symbol goes with it, up to the limit. A symbol held by the
            // fold does not hold up others.
            std::optional<std::string> chosen;
            // With a fold of 60 s, a message for symbol A at 0 s and new steps for A at 20 s and B
            // at 25 s, a run at 25 s skips A, notes 60 s as the wake time and chooses B. Later
            // rows of A are then skipped because they are not the chosen symbol.
            for (const Row& row : rows) {
                if (!chosen) {
                    const auto last = lane.lastSentMs.find(row.step.symbol);
                    if (last != lane.lastSentMs.end() && now < last->second + timing_.foldMs) {
                        nextWake = std::min(nextWake, last->second + timing_.foldMs);
                        continue;
                    }
                    chosen = row.step.symbol;
                }
                if (row.step.symbol != *chosen) {
                    continue;
                }
                if (static_cast<int>(steps.size()) >= timing_.maxStepsPerMessage) {
                    break;
                }
                take(row);
            }
        }
        if (steps.empty()) {
            continue;
        }
        // A sliding window: with six messages started at 0 to 5 s, a run at 10 s finds six, marks
        // the lane throttled and wakes at 60 s. By then the entry of 0 s has dropped out, five are
        // left, and one message takes all that waited.
        while (!lane.sentMs.empty() && lane.sentMs.front() + timing_.rateWindowMs <= now) {
            lane.sentMs.pop_front();
        }
        if (static_cast<int>(lane.sentMs.size()) >= timing_.messagesPerWindow) {
            lane.throttled = true;
            nextWake = std::min(nextWake, lane.sentMs.front() + timing_.rateWindowMs);
            continue;
        }
        // Counted when the attempt starts, so failed and refused attempts use up the window too.
        lane.sentMs.push_back(now);
        StartDelivery(channel, std::move(ids), std::move(steps), more, std::move(symbols));
    }
    if (nextWake != std::numeric_limits<qint64>::max()) {
        // A time already past becomes 0, and the upper bound of 86,400,000 ms keeps the value
        // within an int. Starting the timer replaces an earlier wake time.
        wake_->start(static_cast<int>(std::clamp<qint64>(nextWake - now, 0, 24 * 3600 * 1000)));
    }
}

// abort points into this object, so the worker has to outlive every transfer that uses these
// limits. The connect and stall limits keep their defaults.
TransferLimits OutboxWorker::Limits() {
    TransferLimits limits;
    limits.abort = &abort_;
    limits.totalMs = timing_.deliveryLimitMs;
    return limits;
}

// The channel must be configured, because the job dereferences its settings. busy is set before
// the job starts and cleared only in Finished; until then Pump leaves the lane alone and cannot
// pick the same rows again.
void OutboxWorker::StartDelivery(AlertChannel channel, std::vector<qint64> ids,
                                 std::vector<AlertStep> steps, int moreSteps,
                                 std::vector<std::string> symbols) {
    LaneOf(channel).busy = true;
    // The transfer gets its own copy of the channel's settings: a change meanwhile applies to the
    // next message.
    auto job = [this, channel, ids = std::move(ids), steps = std::move(steps), moreSteps,
                symbols = std::move(symbols), mail = mail_, push = push_, limits = Limits()]() {
        const QDateTime sentAt = QDateTime::currentDateTime();
        DeliveryResult result;
        if (channel == AlertChannel::Mail) {
            result = SendMail(*mail,
                              ComposeMail(*mail, steps, sentAt, timing_.lateMs,
                                          NewMessageId(mail->from), moreSteps),
                              limits);
        } else {
            result =
                PostPush(push->url,
                         BuildPushRequest(*push, steps, sentAt, timing_.lateMs, moreSteps), limits);
        }
        // Finished touches the lanes and the database, and a Qt connection may be used only from
        // the thread that opened it, so the outcome is posted there and not handled on the pool
        // thread.
        QMetaObject::invokeMethod(
            this,
            [this, channel, ids, symbols, at = sentAt.toMSecsSinceEpoch(), result] {
                Finished(channel, ids, symbols, at, result);
            },
            Qt::QueuedConnection);
    };
    senders_.start(std::move(job));
}

// Ends the lane's busy state and turns the outcome into its next step: forget the rows, or keep
// them and wait. The Pump at the end sends what is waiting or sets the timer for retryAtMs.
void OutboxWorker::Finished(AlertChannel channel, const std::vector<qint64>& ids,
                            const std::vector<std::string>& symbols, qint64 sentAtMs,
                            const DeliveryResult& result) {
    Lane& lane = LaneOf(channel);
    lane.busy = false;
    switch (result.outcome) {
        case DeliveryOutcome::Delivered:
            Remove(ids);
            // Only a delivered message starts the fold for its symbols, so a retry after a failure
            // is not held back by it.
            for (const std::string& symbol : symbols) {
                lane.lastSentMs[symbol] = sentAtMs;
            }
            lane.throttled = false;
            lane.backoffMs = 0;
            lane.retryAtMs = 0;
            if (lane.failing != Failure::None) {
                lane.failing = Failure::None;
                Log(channel, "Delivered again");
                emit channelChanged(
                    channel, false,
                    ChannelTitle(channel) + QStringLiteral(" are delivered again."));
            }
            emit messageDelivered(channel, static_cast<int>(ids.size()));
            break;
        case DeliveryOutcome::Transient:
        case DeliveryOutcome::Attention: {
            // The steps stay; the channel is tried again with the usual back-off.
            lane.backoffMs = lane.backoffMs == 0
                                 ? timing_.firstBackoffMs
                                 : std::min(lane.backoffMs * 2, timing_.maxBackoffMs);
            // With the default timing the waits are 1, 2, 4 and so on up to 256 s, and then 300 s
            // each time, since 512 s is over the maximum.
            lane.retryAtMs = QDateTime::currentMSecsSinceEpoch() + lane.backoffMs;
            const Failure failure = result.outcome == DeliveryOutcome::Attention
                                        ? Failure::Attention
                                        : Failure::Transient;
            // Told only when the kind of failure changes: repeated transient failures give one
            // line, while a turn from transient to attention is reported anew.
            if (lane.failing != failure) {
                lane.failing = failure;
                Log(channel, result.message);
                emit channelChanged(
                    channel, true,
                    ChannelTitle(channel) +
                        (failure == Failure::Attention ? QStringLiteral(" need attention: ")
                                                       : QStringLiteral(" are waiting: ")) +
                        QString::fromStdString(result.message));
            }
            break;
        }
        case DeliveryOutcome::Permanent:
            // The server refused this message for good; trying again cannot help. The steps
            // leave the outbox with one line and one message.
            Remove(ids);
            // failing keeps its value here, so a channel reported as failing is announced as
            // working only after a real delivery.
            lane.backoffMs = 0;
            lane.retryAtMs = 0;
            Log(channel, result.message);
            emit messageRefused(channel, ChannelTitle(channel) + QStringLiteral(": ") +
                                             QString::fromStdString(result.message));
            break;
    }
    Pump();
}

// Goes past the outbox and the lanes: no row, fold, rate or back-off applies, and the outcome
// changes none of them and is told only through testFinished. It shares the two pool threads with
// normal deliveries and waits when both are taken.
void OutboxWorker::SendTest(AlertChannel channel, const AlertStep& sample) {
    const bool configured = channel == AlertChannel::Mail ? mail_.has_value() : push_.has_value();
    if (!configured) {
        emit testFinished(channel, false, QStringLiteral("The channel is off or not set up."));
        return;
    }
    auto job = [this, channel, sample, mail = mail_, push = push_, limits = Limits()]() {
        const QDateTime sentAt = QDateTime::currentDateTime();
        const std::vector<AlertStep> steps{sample};
        const DeliveryResult result =
            channel == AlertChannel::Mail
                ? SendMail(
                      *mail,
                      ComposeMail(*mail, steps, sentAt, timing_.lateMs, NewMessageId(mail->from)),
                      limits)
                : PostPush(push->url, BuildPushRequest(*push, steps, sentAt, timing_.lateMs),
                           limits);
        const bool delivered = result.outcome == DeliveryOutcome::Delivered;
        QMetaObject::invokeMethod(
            this,
            [this, channel, delivered, message = QString::fromStdString(result.message)] {
                emit testFinished(channel, delivered,
                                  delivered ? QStringLiteral("Sent.") : message);
            },
            Qt::QueuedConnection);
    };
    senders_.start(std::move(job));
}

// The pending count falls at once even if the file refuses the deletion, since CountPending leaves
// out the ids in gone_.
void OutboxWorker::Remove(const std::vector<qint64>& ids) {
    // Remembered first: a removal the file refuses (a full disk, another process holding it)
    // must not send the step again.
    gone_.insert(ids.begin(), ids.end());
    WriteRemovals();
    CountPending();
}

// Counts deliveries, not steps: three rows, one of them in gone_, plus one held step for both
// channels give 2 + 2 = 4. While the file is closed or the query fails, the last count from the
// file stands.
void OutboxWorker::CountPending() {
    if (open_) {
        QSqlQuery rows(db_);
        if (rows.exec(QStringLiteral("SELECT id FROM outbox"))) {
            int n = 0;
            while (rows.next()) {
                n += gone_.count(rows.value(0).toLongLong()) == 0 ? 1 : 0;
            }
            filePending_ = n;
        }
    }
    int n = filePending_;
    for (const Held& held : held_) {
        n += static_cast<int>(held.channels.size());
    }
    if (n != pending_) {
        pending_ = n;
        emit pendingChanged(n);
    }
}

void OutboxWorker::Log(AlertChannel channel, const std::string& message) {
    LogLine(std::string(ChannelName(channel)) + ": " + message);
}

// A log that cannot be written must not stop delivery, and an exception must not pass through Qt's
// event loop, which calls most of this code; it ends here as a warning.
void OutboxWorker::LogLine(const std::string& line) {
    try {
        AppendAlertLog(logPath_, line,
                       FormatLogDateTime(QDateTime::currentDateTime(), QLocale::system(), true));
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
}

}  // namespace orvanel
