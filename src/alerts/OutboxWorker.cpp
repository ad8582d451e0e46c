/*
 * Keeps queued alert steps in SQLite, one row per step and channel, and sends them with folding
 * and retries until the server takes or refuses them. Queue commits the rows and calls Pump; Pump
 * picks one message for each idle channel; StartDelivery sends it on a pool thread; Finished, back
 * on the worker's thread, settles the rows and pumps again. Lanes, database and timer belong to
 * the worker's thread, while a transfer works on copies and reads only timing_ and abort_ from the
 * object. Until Open succeeds, Queue drops steps and Pump does nothing.
 */
#include "alerts/OutboxWorker.h"

#include <QDateTime>
#include <QFile>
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

// Text goes into BLOB columns as raw bytes, so that Text() gives back exactly what was stored,
// without a conversion through QString.
QByteArray Bytes(const std::string& text) {
    return QByteArray::fromStdString(text);
}

std::string Text(const QVariant& value) {
    return value.toByteArray().toStdString();
}

std::string Describe(const QSqlError& error) {
    const QString text = error.text().trimmed();
    return text.isEmpty() ? std::string("unknown database error") : text.toStdString();
}

QString ChannelTitle(AlertChannel channel) {
    return channel == AlertChannel::Mail ? QStringLiteral("E-mail alerts")
                                         : QStringLiteral("Push alerts");
}

}  // namespace

OutboxWorker::OutboxWorker(std::string path, std::string logPath, DeliveryTiming timing)
    : path_(std::move(path)), logPath_(std::move(logPath)), timing_(timing) {
    // Qt knows database connections by name, and adding one under a name in use replaces the older
    // one. The counter gives each worker its own: the first is "orvanel-outbox-1".
    static std::atomic<int> serial{0};
    connectionName_ = "orvanel-outbox-" + std::to_string(++serial);
    // One transfer per channel at a time.
    senders_.setMaxThreadCount(2);
}

OutboxWorker::~OutboxWorker() = default;

void OutboxWorker::Open() {
    // Made here and not in the constructor, because a timer has to be created, started and stopped
    // on the thread it lives on, and Open runs on the worker's thread.
    wake_ = new QTimer(this);
    wake_->setSingleShot(true);
    connect(wake_, &QTimer::timeout, this, &OutboxWorker::Pump);
    std::string reason;
    if (TryOpen(reason)) {
        // Rows left from an earlier run are reported here; they are sent once Configure has set up
        // their channel and pumped.
        CountPending();
        return;
    }
    // TryOpen may have failed with the file already open. The connection has to be gone before the
    // file is moved and a new one is opened under the same name.
    Close();
    std::string movedTo, moveError;
    const bool existed = QFile::exists(QString::fromLocal8Bit(path_));
    if (existed && MoveAside(movedTo, moveError)) {
        std::string second;
        if (TryOpen(second)) {
            emit notice(QString::fromLocal8Bit(
                "The alert outbox " + path_ + " could not be used (" + reason +
                "); it was moved to " + movedTo + " and a new outbox was started."));
            CountPending();
            return;
        }
        reason = second;
        Close();
    }
    emit notice(QString::fromLocal8Bit("The alert outbox " + path_ + " could not be used (" +
                                       reason + "). Alerts are not sent until the next start."));
}

bool OutboxWorker::TryOpen(std::string& reason) {
    QSqlError error;
    if (!OpenSqliteFile(db_, connectionName_, path_, &error)) {
        reason = error.isValid() ? Describe(error) : kNoSqliteDriver;
        return false;
    }
    // Ids with AUTOINCREMENT are not used again after a delete. Sorting by id is therefore the
    // order of queueing, and an id held by a running transfer cannot come to mean a newer row.
    QSqlQuery query(db_);
    // A queued step is the trader's only copy of an alert: each commit reaches the disk.
    if (!query.exec(QStringLiteral("PRAGMA synchronous=FULL")) ||
        !query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS outbox(id INTEGER PRIMARY KEY AUTOINCREMENT, channel TEXT "
            "NOT NULL, symbol BLOB NOT NULL, ord INTEGER NOT NULL, order_text BLOB NOT NULL, line "
            "BLOB NOT NULL, details BLOB NOT NULL, at_ms INTEGER NOT NULL)"))) {
        reason = Describe(query.lastError());
        return false;
    }
    // A sound database answers with the single row "ok"; otherwise the first row describes the
    // damage and becomes the reason. open_ is set only after this check, so nothing is queued into
    // a damaged file.
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next() ||
        query.value(0).toString() != QStringLiteral("ok")) {
        reason = query.lastError().isValid()
                     ? Describe(query.lastError())
                     : "damaged: " + query.value(0).toString().toStdString();
        return false;
    }
    open_ = true;
    return true;
}

bool OutboxWorker::MoveAside(std::string& movedTo, std::string& reason) {
    const std::string aside = AsidePath(path_, "damaged", QDateTime::currentDateTime());
    reason = MoveFileAside(path_, aside);
    if (!reason.empty()) {
        return false;
    }
    movedTo = aside;
    return true;
}

void OutboxWorker::Close() {
    // The flag makes running transfers give up, so the wait below is short. It is cleared at the
    // end, when the pool is empty: Open also calls Close on its way to a new outbox, and later
    // transfers must not start aborted.
    abort_ = true;
    senders_.waitForDone();
    if (wake_ != nullptr) {
        wake_->stop();
    }
    open_ = false;
    if (db_.isValid()) {
        db_.close();
    }
    // removeDatabase needs the last QSqlDatabase object of this connection to be gone, so the
    // member is emptied first.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(QString::fromStdString(connectionName_));
    abort_ = false;
}

// An empty optional switches the channel off; its rows stay in the table and wait until it is set
// up again. A transfer already running keeps its old settings, and busy stays set until that
// transfer reports back.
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
    if (!open_ || channels.empty()) {
        return;
    }
    // One transaction for all the channels: the step is kept for each of them or for none. A
    // failed insert skips the commit and leads to the rollback below.
    db_.transaction();
    QSqlQuery insert(db_);
    insert.prepare(
        QStringLiteral("INSERT INTO outbox(channel, symbol, ord, order_text, line, details, at_ms) "
                       "VALUES(?, ?, ?, ?, ?, ?, ?)"));
    bool ok = true;
    for (const AlertChannel channel : channels) {
        insert.addBindValue(QString::fromLatin1(ChannelName(channel)));
        insert.addBindValue(Bytes(step.symbol));
        insert.addBindValue(static_cast<int>(step.order));
        insert.addBindValue(Bytes(step.orderText));
        insert.addBindValue(Bytes(step.line));
        insert.addBindValue(Bytes(step.details));
        insert.addBindValue(step.when.toMSecsSinceEpoch());
        // exec() comes first in the expression, so it runs even after an earlier failure. It also
        // sets the bind position back to the start, ready for the next channel's seven values.
        ok = insert.exec() && ok;
    }
    if (!ok || !db_.commit()) {
        const std::string reason =
            Describe(insert.lastError().isValid() ? insert.lastError() : db_.lastError());
        db_.rollback();
        for (const AlertChannel channel : channels) {
            Log(channel, "Cannot keep the alert in the outbox: " + reason);
        }
        emit notice(QString::fromStdString("An alert could not be kept in the outbox (" + reason +
                                           "); it is not sent."));
        return;
    }
    CountPending();
    Pump();
}

// Starts whatever may go out now and sets the timer for the earliest moment something held back
// may go. It can be called at any time on the worker's thread: a busy lane is skipped, and
// Finished pumps again when that lane is free.
void OutboxWorker::Pump() {
    if (!open_) {
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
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
        QSqlQuery rows(db_);
        rows.prepare(
            QStringLiteral("SELECT id, symbol, ord, order_text, line, details, at_ms "
                           "FROM outbox WHERE channel = ? ORDER BY id"));
        rows.addBindValue(QString::fromLatin1(ChannelName(channel)));
        if (!rows.exec()) {
            continue;
        }
        // The oldest step whose symbol may have a message now decides the symbol; every waiting
        // step of that symbol goes with it. A symbol held by the fold does not hold up others.
        std::optional<std::string> chosen;
        std::vector<qint64> ids;
        std::vector<AlertStep> steps;
        while (rows.next()) {
            const std::string symbol = Text(rows.value(1));
            if (!chosen) {
                // With foldMs at 60000 and a last message at 100000, a step read at 130000 is held
                // and the timer gets 160000, that is 30000 ms from now. Steps that gather
                // meanwhile go out together. The times live in memory only, so the first message
                // of a symbol after a start is not held.
                const auto last = lane.lastSentMs.find(symbol);
                if (last != lane.lastSentMs.end() && now < last->second + timing_.foldMs) {
                    nextWake = std::min(nextWake, last->second + timing_.foldMs);
                    continue;
                }
                chosen = symbol;
            }
            // Rows of other symbols are passed over and stay in the table for a later message, as
            // one message carries one symbol.
            if (symbol != *chosen) {
                continue;
            }
            ids.push_back(rows.value(0).toLongLong());
            steps.push_back({symbol, static_cast<AlarmOrder>(rows.value(2).toInt()),
                             Text(rows.value(3)), Text(rows.value(4)), Text(rows.value(5)),
                             QDateTime::fromMSecsSinceEpoch(rows.value(6).toLongLong())});
            // Rows beyond the limit stay queued. After a delivery the fold applies to them too, so
            // with 70 steps waiting 50 go at once and 20 after foldMs.
            if (static_cast<int>(steps.size()) >= timing_.maxStepsPerMessage) {
                break;
            }
        }
        if (chosen) {
            StartDelivery(channel, std::move(ids), std::move(steps));
        }
    }
    if (nextWake != std::numeric_limits<qint64>::max()) {
        // The cap of one day keeps the value within int. Waking too early does no harm, since Pump
        // works out all the times anew; starting the timer again replaces the earlier wait.
        wake_->start(static_cast<int>(std::clamp<qint64>(nextWake - now, 0, 24 * 3600 * 1000)));
    }
}

// The rows stay in the table during the transfer and are deleted only in Finished. A program that
// stops midway sends the message again after the next start instead of losing it. Pump has checked
// that the channel is configured, so the optional the job reads is filled.
void OutboxWorker::StartDelivery(AlertChannel channel, std::vector<qint64> ids,
                                 std::vector<AlertStep> steps) {
    LaneOf(channel).busy = true;
    // The transfer gets its own copy of the channel's settings: a change meanwhile applies to the
    // next message.
    auto job = [this, channel, ids = std::move(ids), steps = std::move(steps), mail = mail_,
                push = push_]() {
        const QDateTime sentAt = QDateTime::currentDateTime();
        TransferLimits limits;
        limits.abort = &abort_;
        DeliveryResult result;
        if (channel == AlertChannel::Mail) {
            result = SendMail(
                *mail, ComposeMail(*mail, steps, sentAt, timing_.lateMs, NewMessageId(mail->from)),
                limits);
        } else {
            result =
                PostPush(push->url, BuildPushRequest(*push, steps, sentAt, timing_.lateMs), limits);
        }
        // The result is posted to the worker's thread, where lanes and database may be touched
        // without a lock. steps is never empty here: Pump starts a delivery only after it has
        // taken a row.
        QMetaObject::invokeMethod(
            this,
            [this, channel, ids, symbol = steps.front().symbol, at = sentAt.toMSecsSinceEpoch(),
             result] { Finished(channel, ids, symbol, at, result); },
            Qt::QueuedConnection);
    };
    senders_.start(std::move(job));
}

void OutboxWorker::Finished(AlertChannel channel, const std::vector<qint64>& ids,
                            const std::string& symbol, qint64 sentAtMs,
                            const DeliveryResult& result) {
    Lane& lane = LaneOf(channel);
    lane.busy = false;
    switch (result.outcome) {
        case DeliveryOutcome::Delivered:
            Remove(ids);
            // The fold counts from the start of the transfer, not from its end. Only a delivery
            // sets this time; after a refusal the symbol's next step may go at once.
            lane.lastSentMs[symbol] = sentAtMs;
            lane.backoffMs = 0;
            lane.retryAtMs = 0;
            if (lane.failing) {
                lane.failing = false;
                const std::string message = std::string("Delivered again");
                Log(channel, message);
                emit channelChanged(
                    channel, false,
                    ChannelTitle(channel) + QStringLiteral(" are delivered again."));
            }
            emit messageDelivered(channel, static_cast<int>(ids.size()));
            break;
        case DeliveryOutcome::Transient:
            // With the default timing the waits are 1000, 2000, 4000 and so on up to 256000 ms;
            // the tenth failure in a row would give 512000 and is held at 300000.
            lane.backoffMs = lane.backoffMs == 0
                                 ? timing_.firstBackoffMs
                                 : std::min(lane.backoffMs * 2, timing_.maxBackoffMs);
            lane.retryAtMs = QDateTime::currentMSecsSinceEpoch() + lane.backoffMs;
            // Only the first failure of a run is logged and shown; the retries after it stay
            // silent until the channel works again.
            if (!lane.failing) {
                lane.failing = true;
                Log(channel, result.message);
                emit channelChanged(channel, true,
                                    ChannelTitle(channel) + QStringLiteral(" are waiting: ") +
                                        QString::fromStdString(result.message));
            }
            break;
        case DeliveryOutcome::Permanent:
            // Trying again cannot help; the steps leave the outbox with one line and one message.
            Remove(ids);
            lane.backoffMs = 0;
            lane.retryAtMs = 0;
            lane.failing = false;
            Log(channel, result.message);
            emit messageRefused(channel, ChannelTitle(channel) + QStringLiteral(": ") +
                                             QString::fromStdString(result.message));
            break;
    }
    Pump();
}

// Sends the sample past the outbox: no row is written, and the lane's busy flag, backoff and fold
// are left alone, so a failed test does not delay real alerts. It does share the pool's two
// threads with them and may wait for a free one.
void OutboxWorker::SendTest(AlertChannel channel, const AlertStep& sample) {
    const bool configured = channel == AlertChannel::Mail ? mail_.has_value() : push_.has_value();
    if (!configured) {
        emit testFinished(channel, false, QStringLiteral("The channel is off or not set up."));
        return;
    }
    auto job = [this, channel, sample, mail = mail_, push = push_]() {
        const QDateTime sentAt = QDateTime::currentDateTime();
        TransferLimits limits;
        limits.abort = &abort_;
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

// Deletes the rows of one message in one transaction, so they are flushed to disk together and not
// once per row.
void OutboxWorker::Remove(const std::vector<qint64>& ids) {
    db_.transaction();
    QSqlQuery remove(db_);
    remove.prepare(QStringLiteral("DELETE FROM outbox WHERE id = ?"));
    for (const qint64 id : ids) {
        remove.addBindValue(id);
        remove.exec();
    }
    db_.commit();
    CountPending();
}

void OutboxWorker::CountPending() {
    QSqlQuery count(db_);
    const int n = count.exec(QStringLiteral("SELECT COUNT(*) FROM outbox")) && count.next()
                      ? count.value(0).toInt()
                      : 0;
    // pending_ starts at -1, so the first count is announced even when it is 0. Rows are counted,
    // not steps: a step waiting for both channels counts as 2.
    if (n != pending_) {
        pending_ = n;
        emit pendingChanged(n);
    }
}

void OutboxWorker::Log(AlertChannel channel, const std::string& message) {
    // A log that cannot be written must not stop the work: Finished still has to send its signals
    // and pump after this call.
    try {
        AppendAlertLog(logPath_, std::string(ChannelName(channel)) + ": " + message,
                       FormatLogDateTime(QDateTime::currentDateTime(), QLocale::system(), true));
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
}

}  // namespace orvanel
