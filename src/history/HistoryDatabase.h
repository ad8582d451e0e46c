#pragma once

#include <QLocale>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "history/HistoryTypes.h"

class QSqlError;

namespace orvanel {

struct HistoryOptions {
    // Samples and alarm steps older than this are pruned.
    int retentionDays = 90;
    // A cap on the file's size in database pages, applied on every open. Nothing sets it in the
    // program; it is how a full disk is brought about on purpose.
    std::optional<int> maxPageCount;
    // The conventions of the signal value (decimal separator) and of the market time (date
    // order), as the lamps read them.
    QLocale locale = QLocale::system();
};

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

    // Opens the file, creating it when missing. A file that cannot be opened or is damaged is
    // renamed with the date and a new one started. False when history is off for this run.
    bool Open();
    bool IsOpen() const { return open_; }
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
    // before the span in front.
    HistorySpanData Query(const HistoryQuery& query);
    // Writes the span as CSV (see HistoryCsv.h), replacing the file atomically.
    HistoryExportResult Export(const HistoryExportRequest& request);
    // Deletes what is older than the retention period before nowMs, and the symbols left
    // without rows with what is held of them in memory; returns the sample and alarm rows
    // deleted.
    std::int64_t Prune(std::int64_t nowMs);
    // Symbols known in memory, and the symbols' newest values held for the next comparison.
    std::size_t KnownSymbols() const { return symbolIds_.size(); }
    std::size_t HeldValues() const { return last_.size(); }

    // The newest poll seen (0 when none).
    std::int64_t LastPollMs() const { return lastPollMs_; }

private:
    struct LastValues {
        std::string market;
        std::optional<double> signal;
        std::optional<double> price;
        bool operator==(const LastValues&) const = default;
    };

    bool TryOpen(std::string& reason);
    // Moves the file that could not be used for reason aside and starts a new one, and says so.
    bool StartAfresh(const std::string& reason);
    void Close();
    bool MoveAside(std::string& movedTo, std::string& reason);
    bool LoadState(std::string& reason);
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
    bool open_ = false;
    bool writesStopped_ = false;
    bool writeErrorReported_ = false;
    std::unordered_map<std::string, std::int64_t> symbolIds_;
    // Keyed by symbol id and the record's place among the records of that symbol in the poll,
    // so a payload that carries one symbol twice keeps both series apart.
    std::map<std::pair<std::int64_t, int>, LastValues> last_;
    std::int64_t lastPollMs_ = 0;
};

}  // namespace orvanel
