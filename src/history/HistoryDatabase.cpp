// The file itself: opening it, upgrading an older layout, and what happens when it cannot be used.
#include "history/HistoryDatabase.h"

#include <QDateTime>
#include <QFileInfo>
#include <chrono>

#include "base/Error.h"
#include "base/FileAside.h"
#include "base/LocaleConvert.h"
#include "base/SqliteFile.h"
#include "history/HistorySql.h"

namespace orvanel {

using namespace history_sql;

namespace {

constexpr int kSchemaVersion = 6;
// The write-ahead log is cut back to this after a checkpoint; a large transaction would
// otherwise leave it at its largest size for good. Checkpoints come every kWalPages pages, so the
// log stays about this size: a poll writes a few pages, and the log beside a small file would
// otherwise be the larger of the two, read whole by every start-up.
constexpr int kJournalSizeLimit = 1024 * 1024;
constexpr int kWalPages = 256;

// Samples are keyed by symbol and poll time, so one symbol's span is one contiguous range of
// the table and needs no separate index. symbol names are kept once, as the bytes received.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS symbols(id INTEGER PRIMARY KEY, name BLOB NOT NULL UNIQUE)",
    "CREATE TABLE IF NOT EXISTS samples(symbol INTEGER NOT NULL, poll_ms INTEGER NOT NULL,"
    " seq INTEGER NOT NULL, market BLOB NOT NULL, signal REAL, price REAL,"
    " signal_min REAL, signal_max REAL, price_decimals INTEGER,"
    " PRIMARY KEY(symbol, poll_ms, seq)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS alarm_steps(symbol INTEGER NOT NULL, at_ms INTEGER NOT NULL,"
    " seq INTEGER NOT NULL, type INTEGER NOT NULL, count INTEGER NOT NULL, price REAL,"
    " market BLOB NOT NULL, price_decimals INTEGER, ledger_row INTEGER, side INTEGER,"
    " PRIMARY KEY(symbol, at_ms, seq)) WITHOUT ROWID",
    // The samples of each symbol folded per bucket of the widths the views ask for, written as
    // each bucket closes, so a view reads a few thousand rows whatever its span. poll_ms and
    // seq name the bucket's newest row, whose values the bucket carries.
    "CREATE TABLE IF NOT EXISTS buckets(symbol INTEGER NOT NULL, width INTEGER NOT NULL,"
    " bucket INTEGER NOT NULL, poll_ms INTEGER NOT NULL, seq INTEGER NOT NULL,"
    " market BLOB NOT NULL, signal REAL, price REAL, signal_min REAL, signal_max REAL,"
    " price_decimals INTEGER, PRIMARY KEY(symbol, width, bucket)) WITHOUT ROWID",
    // The rows of the polls since the last settled window (see kSettleMs), with the columns of
    // samples but keyed by poll first, so that a poll's rows land together on a page or two. It
    // holds a few minutes of polls: a symbol's rows there are found by reading all of them.
    "CREATE TABLE IF NOT EXISTS recent(symbol INTEGER NOT NULL, poll_ms INTEGER NOT NULL,"
    " seq INTEGER NOT NULL, market BLOB NOT NULL, signal REAL, price REAL,"
    " signal_min REAL, signal_max REAL, price_decimals INTEGER,"
    " PRIMARY KEY(poll_ms, symbol, seq)) WITHOUT ROWID",
};

// A row folded into its bucket: the newer row's values win, the extremes widen. Every value in
// SET is the bucket's before the row came.
// %1 stands for "the row is the bucket's newest so far".
const char* const kFoldIntoBucket =
    "INSERT INTO buckets(symbol, width, bucket, poll_ms, seq, market, signal, price, signal_min,"
    " signal_max, price_decimals) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT(symbol, width, bucket) DO UPDATE SET"
    " poll_ms = iif(%1, excluded.poll_ms, poll_ms), seq = iif(%1, excluded.seq, seq),"
    " market = iif(%1, excluded.market, market), signal = iif(%1, excluded.signal, signal),"
    " price = iif(%1, excluded.price, price),"
    " price_decimals = iif(%1, excluded.price_decimals, price_decimals),"
    " signal_min = coalesce(min(signal_min, excluded.signal_min), signal_min,"
    " excluded.signal_min),"
    " signal_max = coalesce(max(signal_max, excluded.signal_max), signal_max,"
    " excluded.signal_max)";
const char* const kNewestInBucket =
    "excluded.poll_ms * 1024 + excluded.seq >= poll_ms * 1024 + seq";

// The upkeep's progress, kept in the file so that folding resumes where it stopped.
const char* const kStateTable =
    "CREATE TABLE IF NOT EXISTS state(key TEXT PRIMARY KEY, value INTEGER NOT NULL)";

}  // namespace

HistoryDatabase::HistoryDatabase(std::string path, std::string connectionName,
                                 HistoryOptions options)
    : path_(std::move(path)),
      connectionName_(std::move(connectionName)),
      options_(std::move(options)),
      decimalPoint_(DecimalPointOf(options_.locale)) {}

HistoryDatabase::~HistoryDatabase() {
    Close();
}

void HistoryDatabase::Close() {
    phase_ = Phase::Idle;
    pruneQueue_.clear();
    insertSample_.reset();
    insertAlarm_.reset();
    insertSymbol_.reset();
    foldBucket_.reset();
    insertRecent_.reset();
    bucketsKept_ = false;
    if (db_.isValid()) {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QString::fromStdString(connectionName_));
    }
    open_ = false;
    symbolIds_.clear();
    last_.clear();
    stepCache_.clear();
}

void HistoryDatabase::Report(const std::string& message) {
    if (onMessage_) {
        onMessage_(message);
    }
}

bool HistoryDatabase::Open() {
    Close();
    writesStopped_ = false;
    writeErrorReported_ = false;
    QSqlError failure;
    if (TryOpen(failure)) {
        unavailable_ = false;
        unavailableReported_ = false;
        return true;
    }
    if (IsSqliteDamage(failure)) {
        return StartAfresh(ReasonOf(failure));
    }
    // Busy, locked, read-only, a full disk, no permission, a folder that is not there: nothing
    // says the file is bad, so it stays as it is, and the store goes on without it until it
    // opens again.
    Close();
    Unavailable("The history file " + path_ + " cannot be used at the moment (" +
                ReasonOf(failure) +
                "); it is left as it is. History is off until it can be opened, which is tried "
                "again at the next poll a minute on.");
    return false;
}

bool HistoryDatabase::ReopenIfDue() {
    if (open_) {
        return true;
    }
    if (!unavailable_ || std::chrono::steady_clock::now() < retryAt_) {
        return false;
    }
    return Open();
}

void HistoryDatabase::Unavailable(const std::string& message) {
    unavailable_ = true;
    retryAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.reopenDelayMs);
    // One message until the file opens again, however often it is tried meanwhile.
    if (!unavailableReported_) {
        unavailableReported_ = true;
        Report(message);
    }
}

std::string HistoryDatabase::ReasonOf(const QSqlError& error) {
    return error.isValid() ? Describe(error) : kNoSqliteDriver;
}

bool HistoryDatabase::StartAfresh(const std::string& reason) {
    Close();
    const bool existed = QFileInfo::exists(QString::fromLocal8Bit(path_));
    std::string movedTo;
    std::string moveError;
    if (existed && MoveAside(movedTo, moveError)) {
        QSqlError second;
        if (TryOpen(second)) {
            unavailable_ = false;
            unavailableReported_ = false;
            Report("The history file " + path_ + " could not be used (" + reason +
                   "); it was moved to " + movedTo + " and a new history was started.");
            return true;
        }
        Close();
        // The damaged file is out of the way; the new one is tried again later.
        unavailableReported_ = false;
        Unavailable("The history file " + path_ + " could not be used (" + reason +
                    "); it was moved to " + movedTo +
                    ", but a new one could not be created either (" + ReasonOf(second) +
                    "). History is off until it can be created.");
        return false;
    }
    Report("The history file " + path_ + " could not be used (" + reason + ")" +
           (existed ? "; it could not be moved aside either (" + moveError + ")" : std::string()) +
           ". History is off until the next start.");
    return false;
}

bool HistoryDatabase::TryOpen(QSqlError& failure) {
    QSqlError error;
    if (!OpenSqliteFile(db_, connectionName_, path_, &error)) {
        failure = error;
        return false;
    }
    // In WAL mode NORMAL syncs at checkpoints only: a power cut may lose the last polls, never
    // the file.
    if (!Exec(db_, QStringLiteral("PRAGMA synchronous=NORMAL"), &error) ||
        !Exec(db_, QStringLiteral("PRAGMA journal_size_limit=%1").arg(kJournalSizeLimit), &error) ||
        !Exec(db_, QStringLiteral("PRAGMA wal_autocheckpoint=%1").arg(kWalPages), &error)) {
        failure = error;
        return false;
    }
    // Before anything is written, so that a full disk meets the opening as it would meet it.
    if (options_.maxPageCount &&
        !Exec(db_, QStringLiteral("PRAGMA max_page_count=%1").arg(*options_.maxPageCount),
              &error)) {
        failure = error;
        return false;
    }
    // The file must take writes now: a file that another program holds (after SQLite's busy
    // time-out), or that is read-only, is found here, not by the first poll. The header's own
    // number is written back unchanged and the change rolled back: a page changed in memory is
    // enough for SQLite to tell, and nothing reaches the file.
    QSqlQuery version(db_);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()) {
        failure = version.lastError();
        return false;
    }
    const int number = version.value(0).toInt();
    version.finish();
    const bool writable = Exec(db_, QStringLiteral("BEGIN IMMEDIATE"), &error) &&
                          Exec(db_, QStringLiteral("PRAGMA user_version=%1").arg(number), &error);
    Exec(db_, QStringLiteral("ROLLBACK"));
    if (!writable) {
        failure = error;
        return false;
    }
    // Takes effect in a new file only (before its first table); an older file keeps its mode
    // until it is rebuilt.
    if (!Exec(db_, QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL"), &error)) {
        failure = error;
        return false;
    }
    // Nothing is written before the existing tables have been read: a damaged file is moved
    // aside as it was found.
    for (const char* statement : kSchema) {
        if (!Exec(db_, QString::fromLatin1(statement), &error)) {
            failure = error;
            return false;
        }
    }
    if (!LoadState(failure) || !Upgrade(failure)) {
        return false;
    }
    insertSample_.emplace(db_);
    insertRecent_.emplace(db_);
    insertAlarm_.emplace(db_);
    insertSymbol_.emplace(db_);
    if (!insertSample_->prepare(QStringLiteral(
            "INSERT OR REPLACE INTO samples(symbol, poll_ms, seq, market, signal, price,"
            " price_decimals) VALUES(?, ?, ?, ?, ?, ?, ?)")) ||
        !insertRecent_->prepare(QStringLiteral(
            "INSERT OR REPLACE INTO recent(symbol, poll_ms, seq, market, signal, price,"
            " price_decimals) VALUES(?, ?, ?, ?, ?, ?, ?)")) ||
        !insertAlarm_->prepare(QStringLiteral(
            "INSERT OR REPLACE INTO alarm_steps(symbol, at_ms, seq, type, count, price, market,"
            " price_decimals, ledger_row, side) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")) ||
        !insertSymbol_->prepare(QStringLiteral("INSERT INTO symbols(name) VALUES(?)"))) {
        for (const QSqlQuery* statement : {&*insertSample_, &*insertRecent_, &*insertAlarm_}) {
            if (statement->lastError().isValid()) {
                failure = statement->lastError();
                break;
            }
        }
        return false;
    }
    foldBucket_.emplace(db_);
    if (!foldBucket_->prepare(
            QString::fromLatin1(kFoldIntoBucket).arg(QLatin1String(kNewestInBucket)))) {
        failure = foldBucket_->lastError();
        return false;
    }
    // Buckets that could not be brought up to date are not used; the views fold the rows then.
    bucketsKept_ = SettleAtOpen();
    open_ = true;
    return true;
}

bool HistoryDatabase::LoadState(QSqlError& failure) {
    symbolIds_.clear();
    last_.clear();
    lastPollMs_ = 0;
    QSqlQuery symbols(db_);
    symbols.setForwardOnly(true);
    if (!symbols.exec(QStringLiteral("SELECT id, name FROM symbols"))) {
        failure = symbols.lastError();
        return false;
    }
    while (symbols.next()) {
        symbolIds_[ToStd(symbols.value(1).toByteArray())] = symbols.value(0).toLongLong();
    }
    // The newest row of each symbol is what the next poll is compared with. The file is read
    // before it is upgraded, so an older one has no decimals yet.
    bool decimals = false;
    if (!HasColumn(db_, "samples", "price_decimals", failure, decimals)) {
        return false;
    }
    QSqlQuery newest(db_);
    newest.setForwardOnly(true);
    if (!newest.prepare(
            QStringLiteral("SELECT poll_ms, market, signal, price, %1, seq FROM samples"
                           " WHERE symbol = ? UNION ALL"
                           " SELECT poll_ms, market, signal, price, price_decimals, seq"
                           " FROM recent WHERE symbol = ? ORDER BY 1 DESC, 6 ASC LIMIT 1")
                .arg(decimals ? QLatin1String("price_decimals") : QLatin1String("NULL")))) {
        failure = newest.lastError();
        return false;
    }
    for (const auto& [name, id] : symbolIds_) {
        newest.addBindValue(QVariant::fromValue<qint64>(id));
        newest.addBindValue(QVariant::fromValue<qint64>(id));
        if (!newest.exec()) {
            failure = newest.lastError();
            return false;
        }
        if (newest.next()) {
            lastPollMs_ = std::max<std::int64_t>(lastPollMs_, newest.value(0).toLongLong());
            last_[{id, 0}] =
                LastValues{MarketText(newest.value(1)), OptionalDouble(newest.value(2)),
                           OptionalDouble(newest.value(3)), OptionalInt(newest.value(4))};
        }
        newest.finish();
    }
    return true;
}

bool HistoryDatabase::Upgrade(QSqlError& failure) {
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        failure = query.lastError();
        return false;
    }
    const int version = query.value(0).toInt();
    query.finish();
    bool folded = false;
    bool sampleDecimals = false;
    bool stepDecimals = false;
    bool stepRows = false;
    if (!HasColumn(db_, "samples", "signal_min", failure, folded) ||
        !HasColumn(db_, "samples", "price_decimals", failure, sampleDecimals) ||
        !HasColumn(db_, "alarm_steps", "price_decimals", failure, stepDecimals) ||
        !HasColumn(db_, "alarm_steps", "ledger_row", failure, stepRows)) {
        return false;
    }
    // Version 1 kept every poll: its rows stay as they are, with room for folded ones beside
    // them. Adding columns rewrites nothing, so even a large file is upgraded at once.
    if (!db_.transaction()) {
        failure = db_.lastError();
        return false;
    }
    QSqlError error;
    const bool ok =
        (folded ||
         (Exec(db_, QStringLiteral("ALTER TABLE samples ADD COLUMN signal_min REAL"), &error) &&
          Exec(db_, QStringLiteral("ALTER TABLE samples ADD COLUMN signal_max REAL"), &error))) &&
        // Rows stored before version 3 keep an unknown number of decimals (NULL).
        (sampleDecimals ||
         Exec(db_, QStringLiteral("ALTER TABLE samples ADD COLUMN price_decimals INTEGER"),
              &error)) &&
        (stepDecimals ||
         Exec(db_, QStringLiteral("ALTER TABLE alarm_steps ADD COLUMN price_decimals INTEGER"),
              &error)) &&
        // Steps stored before version 6 have no ledger row and no side (NULL): they are paired
        // by their counts, as they always were.
        (stepRows ||
         (Exec(db_, QStringLiteral("ALTER TABLE alarm_steps ADD COLUMN ledger_row INTEGER"),
               &error) &&
          Exec(db_, QStringLiteral("ALTER TABLE alarm_steps ADD COLUMN side INTEGER"), &error))) &&
        Exec(db_, QString::fromLatin1(kStateTable), &error) &&
        // A newer client's number stays: this one adds nothing it would not know.
        (version >= kSchemaVersion ||
         Exec(db_, QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion), &error));
    if (!ok || !db_.commit()) {
        failure = ok ? db_.lastError() : error;
        db_.rollback();
        return false;
    }
    compactedUntil_ = 0;
    if (!query.exec(QStringLiteral("SELECT value FROM state WHERE key = 'compacted_until'"))) {
        failure = query.lastError();
        return false;
    }
    if (query.next()) {
        compactedUntil_ = query.value(0).toLongLong();
    }
    query.finish();
    settledUntil_ = 0;
    settledKnown_ = false;
    if (!query.exec(QStringLiteral("SELECT value FROM state WHERE key = 'settled_until'"))) {
        failure = query.lastError();
        return false;
    }
    if (query.next()) {
        settledUntil_ = query.value(0).toLongLong();
        settledKnown_ = true;
    }
    query.finish();
    if (!query.exec(QStringLiteral("PRAGMA auto_vacuum")) || !query.next()) {
        failure = query.lastError();
        return false;
    }
    needsFullVacuum_ = query.value(0).toInt() != 2;
    query.finish();
    return true;
}

bool HistoryDatabase::MoveAside(std::string& movedTo, std::string& reason) {
    const std::string aside = AsidePath(path_, "damaged", QDateTime::currentDateTime());
    reason = MoveFileAside(path_, aside);
    if (!reason.empty()) {
        return false;
    }
    movedTo = aside;
    return true;
}

std::optional<double> HistoryDatabase::ToSignal(const std::string& text) const {
    try {
        return ParseSignalValue(text, decimalPoint_);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<double> HistoryDatabase::ToPrice(const std::string& text) const {
    // The price is only text to the rest of the program; services write it with ".", so that is
    // tried when the user's separator does not read it.
    if (std::optional<double> value = ToSignal(text)) {
        return value;
    }
    if (decimalPoint_ != ".") {
        try {
            return ParseSignalValue(text, ".");
        } catch (const Error&) {
        }
    }
    return std::nullopt;
}

int PriceDecimalsOf(std::string_view text, std::string_view decimalPoint) {
    // Services write prices with "."; the user's own separator is looked for first, as the
    // conversion tries it first.
    std::size_t at = decimalPoint.empty() ? std::string_view::npos : text.rfind(decimalPoint);
    std::size_t width = decimalPoint.size();
    if (at == std::string_view::npos) {
        at = text.rfind('.');
        width = 1;
    }
    if (at == std::string_view::npos) {
        return 0;
    }
    int digits = 0;
    for (std::size_t i = at + width; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        ++digits;
    }
    return digits;
}

std::optional<std::int64_t> HistoryDatabase::SymbolId(const std::string& symbol, bool create) {
    if (auto found = symbolIds_.find(symbol); found != symbolIds_.end()) {
        return found->second;
    }
    if (!create) {
        return std::nullopt;
    }
    insertSymbol_->addBindValue(Bytes(symbol));
    if (!insertSymbol_->exec()) {
        return std::nullopt;
    }
    const std::int64_t id = insertSymbol_->lastInsertId().toLongLong();
    symbolIds_[symbol] = id;
    return id;
}

void HistoryDatabase::WriteFailed(const QSqlError& error) {
    const int code = ResultCode(error);
    if (code == kSqliteFull) {
        writesStopped_ = true;
        Report("The disk holding the history file " + path_ +
               " is full. History is no longer recorded until the next start; nothing else is "
               "affected.");
        return;
    }
    if (IsSqliteDamage(error)) {
        // The damage lies where this write went, which opening the file need not read: the file
        // would open again as it is. So it is moved aside at once.
        StartAfresh(Describe(error));
        return;
    }
    if (code == kSqliteCantOpen) {
        // Open() starts a new file where the old one is gone, or moves a damaged one aside.
        Open();
        return;
    }
    if (!writeErrorReported_) {
        writeErrorReported_ = true;
        Report("History could not be written to " + path_ + ": " + Describe(error));
    }
}

void HistoryDatabase::ReadFailed(const QSqlError& error) {
    if (IsSqliteDamage(error)) {
        // Drawing or exporting reads pages no write may have touched for months; damage there
        // is damage all the same, and the next poll would only meet it again later.
        StartAfresh(Describe(error));
    }
}

}  // namespace orvanel
