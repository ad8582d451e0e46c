#pragma once

#include <QLocale>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "history/AlarmScorecard.h"
#include "history/HistoryTypes.h"

class QSqlError;

namespace orvanel {

struct HistoryOptions {
    // Samples and alarm steps older than this are pruned.
    int retentionDays = 90;
    // Samples older than this are folded into one row per symbol and bucket.
    int fullResolutionDays = kHistoryFullResolutionDays;
    // A cap on the file's size in database pages, applied on every open. Nothing sets it in the
    // program; it is how a full disk is brought about on purpose.
    std::optional<int> maxPageCount;
    // How long after a failed opening (a busy, locked, read-only or full file) the file is tried
    // again: at the next write after that, or by the store's timer.
    int reopenDelayMs = 60 * 1000;
    // The conventions of the signal value (decimal separator) and of the market time (date
    // order), as the lamps read them.
    QLocale locale = QLocale::system();
};

// The number of decimals a price's text was written with: the digits after its decimal separator
// (the user's, or "."), 0 without one. The number alone cannot tell 110.5 from 110.500.
int PriceDecimalsOf(std::string_view text, std::string_view decimalPoint);

// The history file: SQLite through Qt SQL. Not thread-safe: every call, construction and
// destruction included, happens on one thread, which owns the connection (see HistoryStore for
// the threaded front). Failures never throw: they end up in one message through the handler, and
// the rest of the program goes on without history.
class HistoryDatabase {
public:
    // path is in the system's character set; connectionName must be unique in the process.
    HistoryDatabase(std::string path, std::string connectionName, HistoryOptions options = {});
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase&) = delete;
    HistoryDatabase& operator=(const HistoryDatabase&) = delete;

    // Receives every message meant for the user (damaged file moved aside, disk full, ...).
    void SetMessageHandler(std::function<void(const std::string&)> handler) {
        onMessage_ = std::move(handler);
    }

    // Opens the file, creating it when missing. A file SQLite reports as damaged is renamed with
    // the date and a new one started. A file that cannot be used at this moment (busy, locked,
    // read-only, a full disk) stays as it is, with one message, and is tried again by
    // ReopenIfDue. False when history is off for now.
    bool Open();
    bool IsOpen() const { return open_; }
    // The file could not be opened at the last try and is tried again later.
    bool Unavailable() const { return unavailable_; }
    // Opens the file again when it could not be used and HistoryOptions::reopenDelayMs has passed
    // since the last try; the writes call it first. Whether the file is open.
    bool ReopenIfDue();
    // True once a full disk has stopped the writes; queries still work.
    bool WritesStopped() const { return writesStopped_; }
    const std::string& Path() const { return path_; }

    // Stores the records of one accepted poll, in one transaction: one row for each record whose
    // market time, signal or price differs from the last row of its symbol. pollMs is the poll's
    // time, milliseconds since the epoch (UTC). Returns the rows written.
    int AppendPoll(std::int64_t pollMs, const std::vector<HistoryRecordInput>& records);
    // Stores alarm steps made at atMs, in one transaction.
    int AppendAlarmSteps(std::int64_t atMs, const std::vector<HistoryAlarmInput>& steps);

    // Samples and alarm steps of one symbol in the span, oldest first, with the last sample
    // before the span in front; folded per query.bucketMs when that is set. A damaged file
    // found here is handled as one found by a write.
    HistorySpanData Query(const HistoryQuery& query);
    // Writes the stored rows of the span as CSV (see HistoryCsv.h), replacing the file
    // atomically. A damaged file found here is handled as one found by a write.
    HistoryExportResult Export(const HistoryExportRequest& request);
    // What following the alarm steps did, per symbol (see ScoreAlarmSteps): every stored step up
    // to request.toMs builds up the units, the trips closed in the span count, and what is still
    // open is valued at the newest stored price.
    ScorecardResult Scorecards(const ScorecardRequest& request);
    // Writes the round trips closed in the span as CSV (see RoundTripCsvLine), replacing the
    // file atomically; rows counts the trips.
    HistoryExportResult ExportRoundTrips(const HistoryExportRequest& request);
    // Deletes what is older than the retention period before nowMs, and the symbols left
    // without rows with what is held of them in memory; returns the sample and alarm rows
    // deleted.
    std::int64_t Prune(std::int64_t nowMs);
    // The upkeep of the file a little at a time: pruning (a few symbols a step), then folding
    // samples older than fullResolutionDays into one row per symbol and kHistoryBucketMs (an
    // hour of polls a step: the last values, the lowest and highest signal; alarm steps stay
    // whole), then giving the freed pages back to the file system. BeginMaintenance starts a
    // round at nowMs; each MaintenanceStep does one piece and returns whether more is left.
    void BeginMaintenance(std::int64_t nowMs);
    bool MaintenanceStep();
    // A whole round at once (tests and benchmarks).
    void Maintain(std::int64_t nowMs);
    // Folds what is older than fullResolutionDays before nowMs at once; returns the rows
    // removed by folding.
    std::int64_t Compact(std::int64_t nowMs);
    // Samples before this poll time are folded.
    std::int64_t CompactedUntil() const { return compactedUntil_; }
    // The rows removed by the last round's pruning and folding.
    std::int64_t LastRoundPruned() const { return roundPruned_; }
    std::int64_t LastRoundFolded() const { return roundFolded_; }

    // Symbols known in memory, and the symbols' newest values held for the next comparison.
    std::size_t KnownSymbols() const { return symbolIds_.size(); }
    std::size_t HeldValues() const { return last_.size(); }

    // Sample rows and alarm rows in the file; -1 each when they cannot be counted.
    std::pair<std::int64_t, std::int64_t> StoredRows();

    // The newest poll seen (0 when none).
    std::int64_t LastPollMs() const { return lastPollMs_; }

private:
    struct LastValues {
        std::string market;
        std::optional<double> signal;
        std::optional<double> price;
        std::optional<int> priceDecimals;
        // Whether next says nothing new. A row stored before decimals were kept matches any,
        // so upgrading the file does not add a row for every symbol.
        bool Holds(const LastValues& next) const {
            return market == next.market && signal == next.signal && price == next.price &&
                   (!priceDecimals || priceDecimals == next.priceDecimals);
        }
    };

    enum class Phase { Idle, Prune, Compact, Vacuum };

    bool TryOpen(QSqlError& failure);
    // Brings a file of an older layout to this one, in place, and reads the upkeep's state.
    bool Upgrade(QSqlError& failure);
    // The file cannot be used at this moment: says so once and notes when to try again.
    void Unavailable(const std::string& message);
    static std::string ReasonOf(const QSqlError& error);
    // Prunes the symbols given in one transaction; false after a failure (already handled).
    bool PruneSymbols(const std::vector<std::pair<std::string, std::int64_t>>& symbols,
                      std::int64_t nowMs, std::int64_t& deleted);
    // Folds the next hour of samples before cutoff; false when nothing is left to fold.
    bool CompactStep(std::int64_t cutoff);
    bool VacuumStep();
    // Handles a failed read: a damaged file is replaced, as for a write.
    void ReadFailed(const QSqlError& error);
    // Appends the rows of [fromMs, toMs] folded per bucketMs to out (nothing when the range is
    // empty).
    bool FoldRows(const QVariant& symbol, std::int64_t fromMs, std::int64_t toMs,
                  std::int64_t bucketMs, std::vector<HistorySample>& out, QSqlError& error);
    // Appends the kept buckets of width bucketMs that start in [fromMs, untilMs) to out.
    bool ReadBuckets(const QVariant& symbol, std::int64_t bucketMs, std::int64_t fromMs,
                     std::int64_t untilMs, std::vector<HistorySample>& out, QSqlError& error);
    // How long buckets of this width are kept.
    std::int64_t KeepMs(std::int64_t widthMs) const;
    // Folds one stored row into its bucket of each kept width (or of onlyWidth alone); the
    // error is left in foldBucket_.
    bool FoldIntoBuckets(std::int64_t symbol, std::int64_t pollMs, int seq,
                         const std::string& market, std::optional<double> signal,
                         std::optional<double> price, std::optional<int> decimals,
                         std::optional<double> low = std::nullopt,
                         std::optional<double> high = std::nullopt, std::int64_t onlyWidth = 0);
    // Folds the rows newer than each symbol's newest bucket; false when that failed.
    bool CatchUpBuckets();
    // At open: settles what the last run left among the recent rows; false when the buckets
    // could not be brought up to date.
    bool SettleAtOpen();
    // Inside the caller's transaction: moves the recent rows before toMs among the samples,
    // writes the buckets that close between fromMs and toMs and notes toMs in the file.
    bool Settle(std::int64_t fromMs, std::int64_t toMs, QSqlError& error);

    // Moves the file that could not be used for reason aside and starts a new one, and says so.
    bool StartAfresh(const std::string& reason);
    void Close();
    bool MoveAside(std::string& movedTo, std::string& reason);
    bool LoadState(QSqlError& failure);
    std::optional<std::int64_t> SymbolId(const std::string& symbol, bool create);
    // Handles a failed write: a damaged file is replaced, a full disk stops writes, anything
    // else is reported once until a write succeeds again.
    void WriteFailed(const QSqlError& error);
    void Report(const std::string& message);
    std::optional<double> ToSignal(const std::string& text) const;
    std::optional<double> ToPrice(const std::string& text) const;

    std::string path_;
    std::string connectionName_;
    HistoryOptions options_;
    std::string decimalPoint_;
    std::function<void(const std::string&)> onMessage_;
    QSqlDatabase db_;
    std::optional<QSqlQuery> insertSample_;
    std::optional<QSqlQuery> insertAlarm_;
    std::optional<QSqlQuery> insertSymbol_;
    std::optional<QSqlQuery> foldBucket_;
    std::optional<QSqlQuery> insertRecent_;
    // The buckets are up to date with the rows, so views may read them.
    bool bucketsKept_ = false;
    bool open_ = false;
    bool unavailable_ = false;
    bool unavailableReported_ = false;
    std::chrono::steady_clock::time_point retryAt_{};
    bool writesStopped_ = false;
    bool writeErrorReported_ = false;
    std::unordered_map<std::string, std::int64_t> symbolIds_;
    // Keyed by symbol id and the record's place among the records of that symbol in the poll,
    // so a payload that carries one symbol twice keeps both series apart.
    std::map<std::pair<std::int64_t, int>, LastValues> last_;
    std::int64_t lastPollMs_ = 0;
    std::int64_t compactedUntil_ = 0;
    // Polls before this time are settled: their rows are among the samples and every bucket
    // that ends by then is written. A poll before it (the clock set back, or the window of the
    // newest poll at open) is written as one: its rows straight among the samples and into
    // their buckets. settledKnown_ is false for a file of an older layout.
    std::int64_t settledUntil_ = 0;
    bool settledKnown_ = false;
    // The file was made before pages could be given back one by one; it is rebuilt once, when
    // folding has caught up and the file is at its smallest.
    bool needsFullVacuum_ = false;
    Phase phase_ = Phase::Idle;
    std::int64_t roundNowMs_ = 0;
    std::vector<std::pair<std::string, std::int64_t>> pruneQueue_;
    std::int64_t roundPruned_ = 0;
    std::int64_t roundFolded_ = 0;
    // Every stored alarm step, oldest first, of the symbols the figures were asked for, kept in
    // step with appends and pruning.
    std::unordered_map<std::int64_t, std::vector<HistoryAlarmMark>> stepCache_;
    // The moment of the last steps written and the number the next step at that moment takes.
    std::int64_t lastAlarmMs_ = -1;
    int nextAlarmSeq_ = 0;
};

}  // namespace orvanel
