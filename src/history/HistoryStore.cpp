#include "history/HistoryStore.h"

#include <QDateTime>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace orvanel {

namespace {

constexpr int kPruneIntervalMs = 24 * 60 * 60 * 1000;

// Each store has its own Qt SQL connection name, since connections belong to one thread.
std::string NextConnectionName() {
    static std::atomic<int> counter{0};
    return "orvanel-history-" + std::to_string(++counter);
}

}  // namespace

// Closing wins over the count: closing with 3 left is still Close. Otherwise the sign decides, so
// 2 gives Buy while -1 and also 0 give Sell.
HistoryOrderType OrderTypeOf(bool closing, int countAfter) {
    if (closing) {
        return HistoryOrderType::Close;
    }
    return countAfter > 0 ? HistoryOrderType::Buy : HistoryOrderType::Sell;
}

// The thread starts here, but no database exists until Start is called. nowMs_ is a replaceable
// function, so the upkeep's idea of the time doesn't have to be the system clock.
HistoryStore::HistoryStore(std::string path, HistoryOptions options, QObject* parent)
    : QObject(parent),
      worker_(std::make_unique<QObject>()),
      path_(std::move(path)),
      options_(std::move(options)),
      nowMs_([] { return QDateTime::currentMSecsSinceEpoch(); }) {
    qRegisterMetaType<HistorySpanData>();
    qRegisterMetaType<HistoryExportResult>();
    qRegisterMetaType<ScorecardResult>();
    qRegisterMetaType<std::vector<HistorySpanData>>();
    thread_.setObjectName(QStringLiteral("history"));
    worker_->moveToThread(&thread_);
    thread_.start();
}

// The released flag is what the waiting task tests, so a release that comes before the wait begins
// is not lost.
struct HistoryStore::Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool released = false;
};

HistoryStore::~HistoryStore() {
    // A held opening goes ahead now, so the work queued behind it is done before the file closes.
    ReleaseOpen();
    QMetaObject::invokeMethod(
        worker_.get(),
        [this] {
            delete pruneTimer_;
            pruneTimer_ = nullptr;
            delete reopenTimer_;
            reopenTimer_ = nullptr;
            db_.reset();
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void HistoryStore::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(worker_.get(), std::move(fn), Qt::QueuedConnection);
}

void HistoryStore::Deliver(std::function<void()> emitter) {
    // Signals are emitted on the store's owner thread, so a receiver connected without a context
    // object still runs there and never touches the database's thread.
    QMetaObject::invokeMethod(this, std::move(emitter), Qt::QueuedConnection);
}

// Has to be called before Start, which looks at gate_ once when it queues the opening.
void HistoryStore::HoldOpen() {
    gate_ = std::make_shared<Gate>();
}

void HistoryStore::ReleaseOpen() {
    if (!gate_) {
        return;
    }
    {
        std::lock_guard lock(gate_->mutex);
        gate_->released = true;
    }
    gate_->opened.notify_all();
}

void HistoryStore::Start() {
    if (gate_) {
        // Waits on the store's own thread: what is posted meanwhile stays queued behind it, in
        // order, and runs once the file is open.
        Post([gate = gate_] {
            std::unique_lock lock(gate->mutex);
            gate->opened.wait(lock, [&gate] { return gate->released; });
        });
    }
    Post([this] {
        db_ = std::make_unique<HistoryDatabase>(path_, NextConnectionName(), options_);
        db_->SetMessageHandler([this](const std::string& text) {
            Deliver([this, text = QString::fromLocal8Bit(text)] { emit message(text); });
        });
        const bool ok = db_->Open();
        pruneTimer_ = new QTimer();
        pruneTimer_->setInterval(kPruneIntervalMs);
        QObject::connect(pruneTimer_, &QTimer::timeout, [this] { BeginMaintenance(); });
        pruneTimer_->start();
        Deliver([this, ok] { emit started(ok); });
        if (ok) {
            BeginMaintenance();
        }
        // A file that could not be used at this moment is tried again a while on, also when
        // nothing is written meanwhile (a poll opens it as well).
        reopenTimer_ = new QTimer();
        reopenTimer_->setInterval(std::max(options_.reopenDelayMs, 1000));
        QObject::connect(reopenTimer_, &QTimer::timeout, [this] {
            const bool was = db_->IsOpen();
            db_->ReopenIfDue();
            AfterWrite(was);
        });
        if (!ok && db_->Unavailable()) {
            reopenTimer_->start();
        }
    });
}

void HistoryStore::AfterWrite(bool wasOpen) {
    if (!db_->IsOpen()) {
        if (db_->Unavailable() && !reopenTimer_->isActive()) {
            reopenTimer_->start();
        }
        return;
    }
    reopenTimer_->stop();
    if (!wasOpen) {
        // Opened again after it could not be used: the upkeep of the start runs now.
        Deliver([this] { emit started(true); });
        BeginMaintenance();
    }
}

void HistoryStore::BeginMaintenance() {
    // A round in progress is left to finish; starting again would reset its phase and counts
    // halfway.
    if (!db_ || maintaining_) {
        return;
    }
    maintaining_ = true;
    // The time is taken at the start of a round, so the next one falls due 86,400,000 ms after
    // this one began, however long it ran.
    lastRoundMs_ = nowMs_();
    db_->BeginMaintenance(lastRoundMs_);
    ContinueMaintenance();
}

void HistoryStore::ContinueMaintenance() {
    if (!db_) {
        maintaining_ = false;
        return;
    }
    if (db_->MaintenanceStep()) {
        // Requeues itself instead of looping, so appends and queries that arrived meanwhile run
        // between two steps and wait for one step at most.
        QMetaObject::invokeMethod(
            worker_.get(), [this] { ContinueMaintenance(); }, Qt::QueuedConnection);
        return;
    }
    maintaining_ = false;
    const qint64 pruned = db_->LastRoundPruned();
    const qint64 folded = db_->LastRoundFolded();
    Deliver([this, pruned, folded] { emit maintained(pruned, folded); });
}

void HistoryStore::AppendPoll(std::int64_t pollMs, std::vector<HistoryRecordInput> records) {
    Post([this, pollMs, records = std::move(records)] {
        if (db_) {
            const bool was = db_->IsOpen();
            const int rows = db_->AppendPoll(pollMs, records);
            AfterWrite(was);
            Deliver([this, pollMs, rows] { emit pollStored(pollMs, rows); });
            // The timer counts the time the process ran; a machine that slept, or a clock that
            // moved on, is caught here, by the clock the rows are stamped with.
            if (!maintaining_ && nowMs_() - lastRoundMs_ >= kPruneIntervalMs) {
                BeginMaintenance();
            }
        }
    });
}

void HistoryStore::AppendAlarmSteps(std::int64_t atMs, std::vector<HistoryAlarmInput> steps) {
    Post([this, atMs, steps = std::move(steps)] {
        if (db_) {
            const bool was = db_->IsOpen();
            db_->AppendAlarmSteps(atMs, steps);
            AfterWrite(was);
        }
    });
}

void HistoryStore::RequestSpan(HistoryQuery query) {
    Post([this, query = std::move(query)] {
        HistorySpanData data;
        if (db_) {
            data = db_->Query(query);
        } else {
            // The query is copied into the answer so the receiver can tell which request failed.
            data.query = query;
            data.error = "History is not started.";
        }
        Deliver([this, data = std::move(data)] { emit spanReady(data); });
    });
}

void HistoryStore::Export(HistoryExportRequest request) {
    Post([this, request = std::move(request)] {
        HistoryExportResult result =
            db_ ? db_->Export(request) : HistoryExportResult{request, 0, "History is not started."};
        Deliver([this, result = std::move(result)] { emit exportFinished(result); });
    });
}

void HistoryStore::RequestSpans(std::vector<HistoryQuery> queries) {
    Post([this, queries = std::move(queries)] {
        // One answer for each query, in the order asked, delivered in a single signal; an empty
        // list still gets its empty answer.
        std::vector<HistorySpanData> spans;
        spans.reserve(queries.size());
        for (const HistoryQuery& query : queries) {
            if (db_) {
                spans.push_back(db_->Query(query));
            } else {
                spans.emplace_back().query = query;
                spans.back().error = "History is not started.";
            }
        }
        Deliver([this, spans = std::move(spans)] { emit spansReady(spans); });
    });
}

void HistoryStore::RequestScorecards(ScorecardRequest request) {
    Post([this, request = std::move(request)] {
        ScorecardResult result = db_ ? db_->Scorecards(request)
                                     : ScorecardResult{request, {}, "History is not started."};
        Deliver([this, result = std::move(result)] { emit scorecardsReady(result); });
    });
}

void HistoryStore::ExportRoundTrips(HistoryExportRequest request) {
    Post([this, request = std::move(request)] {
        HistoryExportResult result =
            db_ ? db_->ExportRoundTrips(request)
                : HistoryExportResult{request, 0, "History is not started."};
        Deliver([this, result = std::move(result)] { emit roundTripsExported(result); });
    });
}

void HistoryStore::Prune(std::int64_t nowMs) {
    Post([this, nowMs] {
        if (db_) {
            db_->Prune(nowMs);
        }
    });
}

// The caller blocks until fn has run, which is why capturing it by reference works. Calling this
// from the worker thread would deadlock, and so would calling it while the opening is held from
// the thread that is to release it. Without a database fn is not called at all.
void HistoryStore::RunAndWait(const std::function<void(HistoryDatabase&)>& fn) {
    QMetaObject::invokeMethod(
        worker_.get(),
        [this, &fn] {
            if (db_) {
                fn(*db_);
            }
        },
        Qt::BlockingQueuedConnection);
}

}  // namespace orvanel
