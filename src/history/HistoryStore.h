#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/HistoryDatabase.h"
#include "history/HistoryTypes.h"

class QTimer;

namespace orvanel {

// The history file on its own thread. Every call returns at once: appends, queries, exports and
// pruning run in call order on the store's thread, and their answers come back by signal as
// values, so the GUI never waits on the disk. The rest of the program never depends on it: when
// the file cannot be used, calls do nothing and queries answer with an error text.
class HistoryStore : public QObject {
    Q_OBJECT
public:
    // path is in the system's character set (the folder where the client writes its files,
    // plus "history.db").
    explicit HistoryStore(std::string path, HistoryOptions options = {}, QObject* parent = nullptr);
    // Waits for the work already queued, then closes the file.
    ~HistoryStore() override;

    // Opens the file, then prunes what is past retention, folds what is older than a week and
    // gives the space back, a little at a time between the other work; from then on once a day,
    // by the timer or by the clock at a poll, whichever comes first.
    void Start();
    // Holds the opening (and everything queued after it) until ReleaseOpen, or until the store
    // goes: the program opens its history once its first signals are on screen rather than
    // beside the window being built (the caller bounds the wait). Call before Start.
    void HoldOpen();
    void ReleaseOpen();

    // The records of one accepted poll; pollMs is the poll's time in UTC milliseconds.
    void AppendPoll(std::int64_t pollMs, std::vector<HistoryRecordInput> records);
    void AppendAlarmSteps(std::int64_t atMs, std::vector<HistoryAlarmInput> steps);
    // Answered by spanReady.
    void RequestSpan(HistoryQuery query);
    // Answered by exportFinished.
    void Export(HistoryExportRequest request);
    // Several spans in one go, answered together by spansReady in the order asked.
    void RequestSpans(std::vector<HistoryQuery> queries);
    // Answered by scorecardsReady. Runs here, not on the caller's thread: 90 days of steps of
    // every symbol take longer than a frame.
    void RequestScorecards(ScorecardRequest request);
    // Answered by roundTripsExported.
    void ExportRoundTrips(HistoryExportRequest request);
    // Prunes now (the daily prune calls this too); nowMs is the clock's time.
    void Prune(std::int64_t nowMs);

    // Runs fn on the store's thread with the database and waits for it. For tests and
    // benchmarks: the program never blocks on the store.
    void RunAndWait(const std::function<void(HistoryDatabase&)>& fn);

    // The time the daily prune uses; the system clock unless set before Start().
    void SetClock(std::function<std::int64_t()> nowMs) { nowMs_ = std::move(nowMs); }

signals:
    // Start() has finished (ok is false when history is off for now), or the file that could not
    // be used at the start has been opened since (ok true).
    void started(bool ok);
    // A poll's rows are in the file (rows may be 0 when nothing changed).
    void pollStored(std::int64_t pollMs, int rows);
    void spanReady(const orvanel::HistorySpanData& data);
    void exportFinished(const orvanel::HistoryExportResult& result);
    void spansReady(const std::vector<orvanel::HistorySpanData>& spans);
    void scorecardsReady(const orvanel::ScorecardResult& result);
    void roundTripsExported(const orvanel::HistoryExportResult& result);
    // A round of the upkeep has ended: rows pruned past retention and rows removed by folding.
    void maintained(qint64 pruned, qint64 folded);
    // A text for the user: damaged file moved aside, disk full, history off.
    void message(const QString& text);

private:
    void Post(std::function<void()> fn);
    void Deliver(std::function<void()> emitter);
    // On the store's thread: starts a round of the upkeep unless one is under way, and runs its
    // steps one event apart, so what is queued meanwhile goes in between.
    void BeginMaintenance();
    void ContinueMaintenance();
    // After a write or a retry: a file opened again starts its upkeep, one still not usable keeps
    // the retry timer going.
    void AfterWrite(bool wasOpen);

    struct Gate;
    QThread thread_;
    std::unique_ptr<QObject> worker_;
    // Shared with the opening task, which waits on it while the open is held.
    std::shared_ptr<Gate> gate_;
    // Created, used and destroyed on thread_ only.
    std::unique_ptr<HistoryDatabase> db_;
    QTimer* pruneTimer_ = nullptr;
    QTimer* reopenTimer_ = nullptr;
    bool maintaining_ = false;
    // The clock's time when the last round began.
    std::int64_t lastRoundMs_ = 0;
    std::string path_;
    HistoryOptions options_;
    std::function<std::int64_t()> nowMs_;
};

// The order type of an alarm step from the engine's sound and the count after the step: closing
// prompts play the closing sound; opening ones go long when the count went up.
HistoryOrderType OrderTypeOf(bool closing, int countAfter);

}  // namespace orvanel
