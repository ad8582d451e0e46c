#include "history/HistoryDatabase.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <set>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlError>
#include <QVariant>

#include "base/Error.h"
#include "base/FileAside.h"
#include "base/LocaleConvert.h"
#include "base/SqliteFile.h"
#include "history/HistoryCsv.h"

namespace orvanel {

namespace {

// SQLite's primary result codes, as Qt's driver passes them on in nativeErrorCode().
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqliteNotADatabase = 26;

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr int kSchemaVersion = 5;
// How much the upkeep does in one step, so that appends and queries queued behind it wait
// milliseconds, not seconds.
constexpr std::size_t kPruneSymbolsPerStep = 16;
constexpr std::int64_t kCompactChunkMs = 60LL * 60 * 1000;
constexpr int kVacuumPagesPerStep = 2048;
// The write-ahead log is cut back to this after a checkpoint; a large transaction would
// otherwise leave it at its largest size for good. Checkpoints come every kWalPages pages, so the
// log stays about this size: a poll writes a few pages, and the log beside a small file would
// otherwise be the larger of the two, read whole by every start-up.
constexpr int kJournalSizeLimit = 1024 * 1024;
constexpr int kWalPages = 256;
// A poll's rows wait in the small table of recent rows until the poll clock leaves their window
// of this width; then they move among the samples and the buckets they close are written. A
// poll then rewrites a few pages, not one page of samples and three of buckets per symbol: with
// many symbols that was several hundred pages, and a checkpoint, every poll.
constexpr std::int64_t kSettleMs = 5LL * 60 * 1000;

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
    " market BLOB NOT NULL, price_decimals INTEGER, PRIMARY KEY(symbol, at_ms, seq))"
    " WITHOUT ROWID",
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

// A query over the samples and the recent rows as one: arm is a SELECT whose %1 names the table,
// run on both, then tail (ORDER BY, LIMIT); the arm's values are bound twice (BindBoth).
// Merging two ordered reads keeps each a range of its table's key; a view over both would read
// a symbol's whole history and sort it.
QString BothTables(const char* arm, const char* tail) {
    const QString select = QString::fromLatin1(arm);
    return select.arg(QLatin1String("samples")) + QLatin1String(" UNION ALL ") +
           select.arg(QLatin1String("recent")) + QLatin1Char(' ') + QLatin1String(tail);
}

void BindBoth(QSqlQuery& query, std::initializer_list<QVariant> arm,
              std::initializer_list<QVariant> tail = {}) {
    for (int pass = 0; pass < 2; ++pass) {
        for (const QVariant& value : arm) {
            query.addBindValue(value);
        }
    }
    for (const QVariant& value : tail) {
        query.addBindValue(value);
    }
}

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

std::int64_t FloorTo(std::int64_t ms, std::int64_t step) {
    const std::int64_t q = ms / step;
    return (ms % step < 0 ? q - 1 : q) * step;
}

// The bucket widths kept folded as rows are written (a day's view by the minute, a week's by five
// minutes, the retention's by the hour), each for as many days as its view reaches back, with a
// day to spare; 0 days is the retention. Their number stays small: each costs a write per row.
struct KeptWidth {
    std::int64_t ms;
    int days;
};
constexpr KeptWidth kKeptWidths[] = {{60LL * 1000, 2}, {5LL * 60 * 1000, 8}, {60LL * 60 * 1000, 0}};
constexpr std::int64_t kWidestKept = 60LL * 60 * 1000;

bool IsKeptWidth(std::int64_t ms) {
    return std::any_of(std::begin(kKeptWidths), std::end(kKeptWidths),
                       [ms](const KeptWidth& kept) { return kept.ms == ms; });
}

// The rows of one bucket folded into one.
struct Fold {
    std::int64_t bucket = 0;
    std::int64_t pollMs = 0;
    int seq = 0;
    std::string market;
    std::optional<double> signal;
    std::optional<double> price;
    std::optional<int> priceDecimals;
    std::optional<double> low;
    std::optional<double> high;

    void Add(std::optional<double> value) {
        if (!value) {
            return;
        }
        low = low ? std::min(*low, *value) : *value;
        high = high ? std::max(*high, *value) : *value;
    }

    // The next row of the bucket, read as poll_ms, seq, market, signal, price, signal_min,
    // signal_max, price_decimals: its values win, its extremes widen the bucket's.
    void Take(const QSqlQuery& row);
};

int ResultCode(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : 0;
}

std::string Describe(const QSqlError& error) {
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.toLocal8Bit().toStdString();
}

QByteArray Bytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToStd(const QByteArray& bytes) {
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Market times nearly always come in one of a few shapes (# a digit). A time of such a shape is
// stored as one integer, its digits and the shape's number, which takes 6 bytes where the text
// takes 16 to 19, a good part of a row; it reads back as the same text. Any other time is
// stored as received.
constexpr std::string_view kMarketShapes[] = {"##.##.#### ##:##:##", "####.##.## ##:##:##",
                                              "##.##.#### ##:##", "####.##.## ##:##"};
constexpr std::int64_t kShapeCount = static_cast<std::int64_t>(std::size(kMarketShapes));

QVariant MarketValue(const std::string& text) {
    for (std::int64_t shape = 0; shape < kShapeCount; ++shape) {
        const std::string_view form = kMarketShapes[shape];
        if (text.size() != form.size()) {
            continue;
        }
        std::int64_t digits = 0;
        bool fits = true;
        for (std::size_t i = 0; i < form.size() && fits; ++i) {
            if (form[i] != '#') {
                fits = text[i] == form[i];
            } else if (text[i] >= '0' && text[i] <= '9') {
                digits = digits * 10 + (text[i] - '0');
            } else {
                fits = false;
            }
        }
        if (fits) {
            return QVariant::fromValue<qint64>(digits * kShapeCount + shape);
        }
    }
    return Bytes(text);
}

std::string MarketText(const QVariant& value) {
    if (value.typeId() != QMetaType::LongLong && value.typeId() != QMetaType::Int) {
        return ToStd(value.toByteArray());
    }
    const std::int64_t stored = value.toLongLong();
    if (stored < 0) {
        return std::to_string(stored);
    }
    std::int64_t digits = stored / kShapeCount;
    std::string text(kMarketShapes[stored % kShapeCount]);
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] == '#') {
            text[i] = static_cast<char>('0' + digits % 10);
            digits /= 10;
        }
    }
    return text;
}

QVariant Nullable(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<double>());
}

std::optional<double> OptionalDouble(const QVariant& value) {
    if (value.isNull()) {
        return std::nullopt;
    }
    return value.toDouble();
}

QVariant NullableInt(const std::optional<int>& value) {
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<int>());
}

std::optional<int> OptionalInt(const QVariant& value) {
    if (value.isNull()) {
        return std::nullopt;
    }
    return value.toInt();
}

void Fold::Take(const QSqlQuery& row) {
    pollMs = row.value(0).toLongLong();
    seq = row.value(1).toInt();
    market = MarketText(row.value(2));
    signal = OptionalDouble(row.value(3));
    price = OptionalDouble(row.value(4));
    priceDecimals = OptionalInt(row.value(7));
    const std::optional<double> rowLow = OptionalDouble(row.value(5));
    const std::optional<double> rowHigh = OptionalDouble(row.value(6));
    Add(rowLow ? rowLow : signal);
    Add(rowHigh ? rowHigh : signal);
}

// Whether the table has the column.
bool HasColumn(QSqlDatabase& db, const char* table, const char* column, std::string& reason,
               bool& has) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table)))) {
        reason = Describe(query.lastError());
        return false;
    }
    has = false;
    while (query.next()) {
        has = has || query.value(1).toString() == QLatin1String(column);
    }
    return true;
}

// Runs one statement without results; the error is left in error.
bool Exec(QSqlDatabase& db, const QString& sql, QSqlError* error = nullptr) {
    QSqlQuery query(db);
    if (query.exec(sql)) {
        return true;
    }
    if (error != nullptr) {
        *error = query.lastError();
    }
    return false;
}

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
    std::string reason;
    if (TryOpen(reason)) {
        return true;
    }
    return StartAfresh(reason);
}

bool HistoryDatabase::StartAfresh(const std::string& reason) {
    Close();
    const bool existed = QFileInfo::exists(QString::fromLocal8Bit(path_));
    std::string movedTo;
    std::string moveError;
    if (existed && MoveAside(movedTo, moveError)) {
        std::string secondReason;
        if (TryOpen(secondReason)) {
            Report("The history file " + path_ + " could not be used (" + reason +
                   "); it was moved to " + movedTo + " and a new history was started.");
            return true;
        }
        Close();
        Report("The history file " + path_ + " could not be used (" + reason +
               "); it was moved to " + movedTo + ", but a new one could not be created either (" +
               secondReason + "). History is off until the next start.");
        return false;
    }
    Report("The history file " + path_ + " could not be used (" + reason + ")" +
           (existed ? "; it could not be moved aside either (" + moveError + ")" : std::string()) +
           ". History is off until the next start.");
    return false;
}

bool HistoryDatabase::TryOpen(std::string& reason) {
    QSqlError error;
    if (!OpenSqliteFile(db_, connectionName_, path_, &error)) {
        reason = error.isValid() ? Describe(error) : kNoSqliteDriver;
        return false;
    }
    // In WAL mode NORMAL syncs at checkpoints only: a power cut may lose the last polls, never
    // the file.
    if (!Exec(db_, QStringLiteral("PRAGMA synchronous=NORMAL"), &error) ||
        !Exec(db_, QStringLiteral("PRAGMA journal_size_limit=%1").arg(kJournalSizeLimit), &error) ||
        !Exec(db_, QStringLiteral("PRAGMA wal_autocheckpoint=%1").arg(kWalPages), &error)) {
        reason = Describe(error);
        return false;
    }
    // Takes effect in a new file only (before its first table); an older file keeps its mode
    // until it is rebuilt.
    if (!Exec(db_, QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL"), &error)) {
        reason = Describe(error);
        return false;
    }
    // Nothing is written before the existing tables have been read: a damaged file is moved
    // aside as it was found.
    for (const char* statement : kSchema) {
        if (!Exec(db_, QString::fromLatin1(statement), &error)) {
            reason = Describe(error);
            return false;
        }
    }
    if (!LoadState(reason) || !Upgrade(reason)) {
        return false;
    }
    if (options_.maxPageCount &&
        !Exec(db_, QStringLiteral("PRAGMA max_page_count=%1").arg(*options_.maxPageCount),
              &error)) {
        reason = Describe(error);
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
            " price_decimals) VALUES(?, ?, ?, ?, ?, ?, ?, ?)")) ||
        !insertSymbol_->prepare(QStringLiteral("INSERT INTO symbols(name) VALUES(?)"))) {
        for (const QSqlQuery* statement : {&*insertSample_, &*insertRecent_, &*insertAlarm_}) {
            if (statement->lastError().isValid()) {
                reason = Describe(statement->lastError());
                break;
            }
        }
        return false;
    }
    foldBucket_.emplace(db_);
    if (!foldBucket_->prepare(
            QString::fromLatin1(kFoldIntoBucket).arg(QLatin1String(kNewestInBucket)))) {
        reason = Describe(foldBucket_->lastError());
        return false;
    }
    // Buckets that could not be brought up to date are not used; the views fold the rows then.
    bucketsKept_ = SettleAtOpen();
    open_ = true;
    return true;
}

bool HistoryDatabase::SettleAtOpen() {
    // Everything the last run left among the recent rows, however it ended, is settled now,
    // the window of the newest poll included: the upkeep and the views then find every older
    // row among the samples. A poll still in that window takes the way of a late one.
    const std::int64_t target =
        std::max(settledUntil_, lastPollMs_ > 0 ? FloorTo(lastPollMs_, kSettleMs) + kSettleMs : 0);
    // A file of an older layout kept its buckets with every row, or had none: they are brought
    // up to date with the rows once, and settled from there on.
    const bool older = !settledKnown_;
    if (older && !CatchUpBuckets()) {
        return false;
    }
    if (!db_.transaction()) {
        return false;
    }
    QSqlError error;
    if (!Settle(older ? target : settledUntil_, target, error) || !db_.commit()) {
        db_.rollback();
        return false;
    }
    settledUntil_ = target;
    settledKnown_ = true;
    return true;
}

bool HistoryDatabase::Settle(std::int64_t fromMs, std::int64_t toMs, QSqlError& error) {
    const QVariant to = QVariant::fromValue<qint64>(toMs);
    // The statements that move and fold many rows are written so that no row can make them fail
    // half-way (OR IGNORE, and buckets cleared before they are written): SQLite then keeps no
    // copy of the pages they change, which for a few hundred pages went to a temporary file. A
    // row of recent can meet its twin among the samples only when written by an older client,
    // and both are that same poll.
    QSqlQuery move(db_);
    move.prepare(QStringLiteral(
        "INSERT OR IGNORE INTO samples(symbol, poll_ms, seq, market, signal, price, signal_min,"
        " signal_max, price_decimals) SELECT symbol, poll_ms, seq, market, signal, price,"
        " signal_min, signal_max, price_decimals FROM recent WHERE poll_ms < ?"
        " ORDER BY symbol, poll_ms, seq"));
    move.addBindValue(to);
    QSqlQuery erase(db_);
    erase.prepare(QStringLiteral("DELETE FROM recent WHERE poll_ms < ?"));
    erase.addBindValue(to);
    QSqlQuery mark(db_);
    mark.prepare(
        QStringLiteral("INSERT OR REPLACE INTO state(key, value) VALUES('settled_until', ?)"));
    mark.addBindValue(to);
    for (QSqlQuery* query : {&move, &erase, &mark}) {
        if (!query->exec()) {
            error = query->lastError();
            return false;
        }
    }
    // The buckets of each width that close between the two, each folded whole from its rows
    // (those of a wider bucket from before fromMs are among the samples already) in place of
    // whatever was kept of it. Only buckets as recent as their width is kept are written. The
    // newest row of a bucket is found as in FoldRows and joined back for its values.
    QSqlQuery clear(db_);
    clear.prepare(
        QStringLiteral("DELETE FROM buckets WHERE symbol IN (SELECT id FROM symbols)"
                       " AND width = ? AND bucket >= ? AND bucket < ?"));
    QSqlQuery fold(db_);
    fold.prepare(QStringLiteral(
        "INSERT OR IGNORE INTO buckets(symbol, width, bucket, poll_ms, seq, market, signal,"
        " price, signal_min, signal_max, price_decimals)"
        " SELECT d.symbol, ?, g.bucket, d.poll_ms, d.seq, d.market, d.signal, d.price, g.low,"
        " g.high, d.price_decimals FROM (SELECT symbol, poll_ms - (poll_ms % ? + ?) % ? AS bucket,"
        " max(poll_ms * 1024 + seq) AS newest, min(coalesce(signal_min, signal)) AS low,"
        " max(coalesce(signal_max, signal)) AS high FROM samples"
        " WHERE symbol IN (SELECT id FROM symbols) AND poll_ms >= ? AND poll_ms < ?"
        " GROUP BY symbol, bucket) AS g"
        " JOIN samples d ON d.symbol = g.symbol AND d.poll_ms = g.newest / 1024"
        " AND d.seq = g.newest % 1024"));
    for (const KeptWidth& kept : kKeptWidths) {
        const std::int64_t begin =
            std::max(FloorTo(fromMs, kept.ms),
                     FloorTo(lastPollMs_ - KeepMs(kept.ms) + kept.ms - 1, kept.ms));
        const std::int64_t end = FloorTo(toMs, kept.ms);
        if (begin >= end) {
            continue;
        }
        const QVariant width = QVariant::fromValue<qint64>(kept.ms);
        for (const QVariant& value :
             {width, QVariant::fromValue<qint64>(begin), QVariant::fromValue<qint64>(end)}) {
            clear.addBindValue(value);
        }
        if (!clear.exec()) {
            error = clear.lastError();
            return false;
        }
        for (const QVariant& value :
             {width, width, width, width, QVariant::fromValue<qint64>(begin),
              QVariant::fromValue<qint64>(end)}) {
            fold.addBindValue(value);
        }
        if (!fold.exec()) {
            error = fold.lastError();
            return false;
        }
    }
    return true;
}

std::int64_t HistoryDatabase::KeepMs(std::int64_t widthMs) const {
    for (const KeptWidth& kept : kKeptWidths) {
        if (kept.ms == widthMs) {
            return static_cast<std::int64_t>(kept.days > 0 ? kept.days : options_.retentionDays) *
                   kDayMs;
        }
    }
    return 0;
}

bool HistoryDatabase::FoldIntoBuckets(std::int64_t symbol, std::int64_t pollMs, int seq,
                                      const std::string& market, std::optional<double> signal,
                                      std::optional<double> price, std::optional<int> decimals,
                                      std::optional<double> low, std::optional<double> high,
                                      std::int64_t onlyWidth) {
    for (const KeptWidth& kept : kKeptWidths) {
        if (onlyWidth != 0 && kept.ms != onlyWidth) {
            continue;
        }
        foldBucket_->addBindValue(QVariant::fromValue<qint64>(symbol));
        foldBucket_->addBindValue(QVariant::fromValue<qint64>(kept.ms));
        foldBucket_->addBindValue(QVariant::fromValue<qint64>(FloorTo(pollMs, kept.ms)));
        foldBucket_->addBindValue(QVariant::fromValue<qint64>(pollMs));
        foldBucket_->addBindValue(seq);
        foldBucket_->addBindValue(MarketValue(market));
        foldBucket_->addBindValue(Nullable(signal));
        foldBucket_->addBindValue(Nullable(price));
        foldBucket_->addBindValue(Nullable(low ? low : signal));
        foldBucket_->addBindValue(Nullable(high ? high : signal));
        foldBucket_->addBindValue(NullableInt(decimals));
        if (!foldBucket_->exec()) {
            return false;
        }
    }
    return true;
}

bool HistoryDatabase::CatchUpBuckets() {
    // A file from before the buckets were kept, or one an older client wrote to since, has rows
    // newer than its newest bucket: those symbols' buckets are folded again from the hour that
    // bucket lies in (or from as far back as any is kept).
    if (!db_.transaction()) {
        return false;
    }
    const auto fail = [this] {
        db_.rollback();
        return false;
    };
    QSqlQuery newest(db_);
    newest.setForwardOnly(true);
    newest.prepare(
        QStringLiteral("SELECT (SELECT max(poll_ms) FROM buckets WHERE symbol = ? AND width = ?),"
                       " (SELECT max(poll_ms) FROM samples WHERE symbol = ?)"));
    QSqlQuery erase(db_);
    erase.prepare(QStringLiteral("DELETE FROM buckets WHERE symbol = ? AND bucket >= ?"));
    QSqlQuery rows(db_);
    rows.setForwardOnly(true);
    rows.prepare(QStringLiteral(
        "SELECT poll_ms, seq, market, signal, price, signal_min, signal_max, price_decimals"
        " FROM samples WHERE symbol = ? AND poll_ms >= ? ORDER BY poll_ms, seq"));
    for (const auto& [name, id] : symbolIds_) {
        const QVariant symbol = QVariant::fromValue<qint64>(id);
        newest.addBindValue(symbol);
        newest.addBindValue(QVariant::fromValue<qint64>(kWidestKept));
        newest.addBindValue(symbol);
        if (!newest.exec() || !newest.next()) {
            return fail();
        }
        const bool any = !newest.value(0).isNull();
        const std::int64_t folded = newest.value(0).toLongLong();
        const bool rowsAfter =
            !newest.value(1).isNull() && (!any || newest.value(1).toLongLong() > folded);
        newest.finish();
        if (!rowsAfter) {
            continue;
        }
        const std::int64_t from = any ? FloorTo(folded, kWidestKept)
                                      : FloorTo(lastPollMs_ - KeepMs(kWidestKept), kWidestKept);
        erase.addBindValue(symbol);
        erase.addBindValue(QVariant::fromValue<qint64>(from));
        rows.addBindValue(symbol);
        rows.addBindValue(QVariant::fromValue<qint64>(from));
        if (!erase.exec() || !rows.exec()) {
            return fail();
        }
        // One fold per width, written when the next row leaves its bucket.
        std::vector<std::optional<Fold>> folds(std::size(kKeptWidths));
        const auto flush = [&](std::size_t i) {
            const std::optional<Fold>& fold = folds[i];
            return !fold || FoldIntoBuckets(id, fold->pollMs, fold->seq, fold->market, fold->signal,
                                            fold->price, fold->priceDecimals, fold->low, fold->high,
                                            kKeptWidths[i].ms);
        };
        while (rows.next()) {
            const std::int64_t at = rows.value(0).toLongLong();
            for (std::size_t i = 0; i < std::size(kKeptWidths); ++i) {
                const KeptWidth& kept = kKeptWidths[i];
                if (at < lastPollMs_ - KeepMs(kept.ms)) {
                    continue;
                }
                const std::int64_t bucket = FloorTo(at, kept.ms);
                if (folds[i] && folds[i]->bucket != bucket) {
                    if (!flush(i)) {
                        return fail();
                    }
                    folds[i].reset();
                }
                if (!folds[i]) {
                    folds[i].emplace();
                    folds[i]->bucket = bucket;
                }
                folds[i]->Take(rows);
            }
        }
        if (rows.lastError().isValid()) {
            return fail();
        }
        rows.finish();
        for (std::size_t i = 0; i < folds.size(); ++i) {
            if (!flush(i)) {
                return fail();
            }
        }
    }
    return db_.commit() || fail();
}

bool HistoryDatabase::LoadState(std::string& reason) {
    symbolIds_.clear();
    last_.clear();
    lastPollMs_ = 0;
    QSqlQuery symbols(db_);
    symbols.setForwardOnly(true);
    if (!symbols.exec(QStringLiteral("SELECT id, name FROM symbols"))) {
        reason = Describe(symbols.lastError());
        return false;
    }
    while (symbols.next()) {
        symbolIds_[ToStd(symbols.value(1).toByteArray())] = symbols.value(0).toLongLong();
    }
    // The newest row of each symbol is what the next poll is compared with. The file is read
    // before it is upgraded, so an older one has no decimals yet.
    bool decimals = false;
    if (!HasColumn(db_, "samples", "price_decimals", reason, decimals)) {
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
        reason = Describe(newest.lastError());
        return false;
    }
    for (const auto& [name, id] : symbolIds_) {
        newest.addBindValue(QVariant::fromValue<qint64>(id));
        newest.addBindValue(QVariant::fromValue<qint64>(id));
        if (!newest.exec()) {
            reason = Describe(newest.lastError());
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

bool HistoryDatabase::Upgrade(std::string& reason) {
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        reason = Describe(query.lastError());
        return false;
    }
    const int version = query.value(0).toInt();
    query.finish();
    bool folded = false;
    bool sampleDecimals = false;
    bool stepDecimals = false;
    if (!HasColumn(db_, "samples", "signal_min", reason, folded) ||
        !HasColumn(db_, "samples", "price_decimals", reason, sampleDecimals) ||
        !HasColumn(db_, "alarm_steps", "price_decimals", reason, stepDecimals)) {
        return false;
    }
    // Version 1 kept every poll: its rows stay as they are, with room for folded ones beside
    // them. Adding columns rewrites nothing, so even a large file is upgraded at once.
    if (!db_.transaction()) {
        reason = Describe(db_.lastError());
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
        Exec(db_, QString::fromLatin1(kStateTable), &error) &&
        // A newer client's number stays: this one adds nothing it would not know.
        (version >= kSchemaVersion ||
         Exec(db_, QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion), &error));
    if (!ok || !db_.commit()) {
        reason = Describe(ok ? db_.lastError() : error);
        db_.rollback();
        return false;
    }
    compactedUntil_ = 0;
    if (!query.exec(QStringLiteral("SELECT value FROM state WHERE key = 'compacted_until'"))) {
        reason = Describe(query.lastError());
        return false;
    }
    if (query.next()) {
        compactedUntil_ = query.value(0).toLongLong();
    }
    query.finish();
    settledUntil_ = 0;
    settledKnown_ = false;
    if (!query.exec(QStringLiteral("SELECT value FROM state WHERE key = 'settled_until'"))) {
        reason = Describe(query.lastError());
        return false;
    }
    if (query.next()) {
        settledUntil_ = query.value(0).toLongLong();
        settledKnown_ = true;
    }
    query.finish();
    if (!query.exec(QStringLiteral("PRAGMA auto_vacuum")) || !query.next()) {
        reason = Describe(query.lastError());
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

int HistoryDatabase::AppendPoll(std::int64_t pollMs,
                                const std::vector<HistoryRecordInput>& records) {
    lastPollMs_ = std::max(lastPollMs_, pollMs);
    if (!open_ || writesStopped_) {
        return 0;
    }
    // A poll in a window after the settled ones first settles what came before it. A late poll
    // (before the settled time) is written where settled rows are.
    const bool late = pollMs < settledUntil_;
    const std::int64_t settleTo = std::max(settledUntil_, FloorTo(pollMs, kSettleMs));
    if (!db_.transaction()) {
        WriteFailed(db_.lastError());
        return 0;
    }
    if (settleTo > settledUntil_) {
        QSqlError error;
        if (!Settle(settledUntil_, settleTo, error)) {
            db_.rollback();
            WriteFailed(error);
            return 0;
        }
    }
    // New symbols and changed values take effect only once the transaction is committed.
    const auto knownSymbols = symbolIds_;
    std::vector<std::pair<std::pair<std::int64_t, int>, LastValues>> changed;
    std::map<std::int64_t, int> occurrences;
    int written = 0;
    int seq = 0;
    // A reply is refused beyond this many records before it gets here; the store holds to the
    // same bound on its own, so no caller can grow it faster.
    const std::size_t kept = std::min(records.size(), kMaxHistoryPollRecords);
    for (std::size_t i = 0; i < kept; ++i) {
        const HistoryRecordInput& record = records[i];
        const int place = seq++;
        const std::optional<std::int64_t> id = SymbolId(record.symbol, true);
        if (!id) {
            const QSqlError error = insertSymbol_->lastError();
            db_.rollback();
            symbolIds_ = knownSymbols;
            WriteFailed(error);
            return 0;
        }
        const std::pair<std::int64_t, int> key{*id, occurrences[*id]++};
        const std::optional<double> price = ToPrice(record.price);
        LastValues values{record.time, ToSignal(record.signal), price,
                          price ? std::optional<int>(PriceDecimalsOf(record.price, decimalPoint_))
                                : std::nullopt};
        if (auto found = last_.find(key); found != last_.end() && found->second.Holds(values)) {
            continue;
        }
        QSqlQuery& insert = late ? *insertSample_ : *insertRecent_;
        insert.addBindValue(QVariant::fromValue<qint64>(*id));
        insert.addBindValue(QVariant::fromValue<qint64>(pollMs));
        insert.addBindValue(place);
        insert.addBindValue(MarketValue(values.market));
        insert.addBindValue(Nullable(values.signal));
        insert.addBindValue(Nullable(values.price));
        insert.addBindValue(NullableInt(values.priceDecimals));
        const bool stored = insert.exec();
        if (!stored || (late && !FoldIntoBuckets(*id, pollMs, place, values.market, values.signal,
                                                 values.price, values.priceDecimals))) {
            const QSqlError error = stored ? foldBucket_->lastError() : insert.lastError();
            db_.rollback();
            symbolIds_ = knownSymbols;
            WriteFailed(error);
            return 0;
        }
        changed.emplace_back(key, std::move(values));
        ++written;
    }
    if (!db_.commit()) {
        const QSqlError error = db_.lastError();
        db_.rollback();
        symbolIds_ = knownSymbols;
        WriteFailed(error);
        return 0;
    }
    for (auto& [key, values] : changed) {
        last_[key] = std::move(values);
    }
    settledUntil_ = settleTo;
    writeErrorReported_ = false;
    return written;
}

int HistoryDatabase::AppendAlarmSteps(std::int64_t atMs,
                                      const std::vector<HistoryAlarmInput>& steps) {
    if (!open_ || writesStopped_ || steps.empty()) {
        return 0;
    }
    if (!db_.transaction()) {
        WriteFailed(db_.lastError());
        return 0;
    }
    const auto knownSymbols = symbolIds_;
    // Steps are keyed by their moment and a number within it: a second pass in the same
    // millisecond (a poll's and a click's) numbers on, where starting again would replace the
    // first pass's steps.
    const int first = atMs == lastAlarmMs_ ? nextAlarmSeq_ : 0;
    int seq = first;
    std::vector<std::pair<std::int64_t, HistoryAlarmMark>> added;
    for (const HistoryAlarmInput& step : steps) {
        const std::optional<std::int64_t> id = SymbolId(step.symbol, true);
        bool ok = id.has_value();
        if (ok) {
            insertAlarm_->addBindValue(QVariant::fromValue<qint64>(*id));
            insertAlarm_->addBindValue(QVariant::fromValue<qint64>(atMs));
            insertAlarm_->addBindValue(seq++);
            insertAlarm_->addBindValue(static_cast<int>(step.type));
            insertAlarm_->addBindValue(step.count);
            const std::optional<double> price = ToPrice(step.price);
            insertAlarm_->addBindValue(Nullable(price));
            insertAlarm_->addBindValue(Bytes(step.time));
            const std::optional<int> decimals =
                price ? std::optional<int>(PriceDecimalsOf(step.price, decimalPoint_))
                      : std::nullopt;
            insertAlarm_->addBindValue(NullableInt(decimals));
            ok = insertAlarm_->exec();
            if (ok && stepCache_.count(*id) != 0) {
                added.emplace_back(*id, HistoryAlarmMark{atMs, step.type, step.count, price,
                                                         std::string(), decimals});
            }
        }
        if (!ok) {
            const QSqlError error = id ? insertAlarm_->lastError() : insertSymbol_->lastError();
            db_.rollback();
            symbolIds_ = knownSymbols;
            WriteFailed(error);
            return 0;
        }
    }
    if (!db_.commit()) {
        const QSqlError error = db_.lastError();
        db_.rollback();
        symbolIds_ = knownSymbols;
        WriteFailed(error);
        return 0;
    }
    writeErrorReported_ = false;
    lastAlarmMs_ = atMs;
    nextAlarmSeq_ = seq;
    // The figures' copy of the steps follows; a step not after the copy's newest may have
    // replaced a row or gone in between, so that symbol is read afresh when next asked for.
    std::set<std::int64_t> stale;
    for (const auto& [id, mark] : added) {
        const auto cached = stepCache_.find(id);
        if (cached == stepCache_.end()) {
            continue;
        }
        if (stale.count(id) == 0 && !cached->second.empty() &&
            cached->second.back().pollMs >= atMs) {
            stale.insert(id);
            stepCache_.erase(cached);
            continue;
        }
        cached->second.push_back(mark);
    }
    return seq - first;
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
    if (code == kSqliteCorrupt || code == kSqliteNotADatabase) {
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
    const int code = ResultCode(error);
    if (code == kSqliteCorrupt || code == kSqliteNotADatabase) {
        // Drawing or exporting reads pages no write may have touched for months; damage there
        // is damage all the same, and the next poll would only meet it again later.
        StartAfresh(Describe(error));
    }
}

HistorySpanData HistoryDatabase::Query(const HistoryQuery& query) {
    HistorySpanData data;
    data.query = query;
    data.lastPollMs = lastPollMs_;
    if (!open_) {
        data.error = "History is off.";
        return data;
    }
    const std::optional<std::int64_t> id = SymbolId(query.symbol, false);
    if (!id) {
        return data;
    }
    const QVariant symbol = QVariant::fromValue<qint64>(*id);
    const QVariant from = QVariant::fromValue<qint64>(query.fromMs);
    const QVariant to = QVariant::fromValue<qint64>(query.toMs);
    const auto fail = [&](const QSqlQuery& failed) {
        const QSqlError error = failed.lastError();
        data.samples.clear();
        data.alarms.clear();
        data.error = Describe(error);
        ReadFailed(error);
        return data;
    };

    QSqlQuery before(db_);
    before.setForwardOnly(true);
    before.prepare(BothTables(
        "SELECT poll_ms, market, signal, price, signal_min, signal_max, price_decimals, seq"
        " FROM %1 WHERE symbol = ? AND poll_ms < ?",
        "ORDER BY 1 DESC, 8 DESC LIMIT 1"));
    BindBoth(before, {symbol, from});
    if (!before.exec()) {
        return fail(before);
    }
    if (before.next()) {
        data.samples.push_back(
            HistorySample{before.value(0).toLongLong(), MarketText(before.value(1)),
                          OptionalDouble(before.value(2)), OptionalDouble(before.value(3)),
                          OptionalDouble(before.value(4)), OptionalDouble(before.value(5)),
                          OptionalInt(before.value(6))});
    }
    before.finish();

    if (query.bucketMs > 0) {
        const std::int64_t width = query.bucketMs;
        const std::int64_t to =
            std::min(query.toMs, std::numeric_limits<std::int64_t>::max() - width);
        // Whole buckets inside the span come from those kept; the partial ones at its edges, and
        // those not yet closed, are folded from the rows, so the answer is the same either way.
        const std::int64_t first = FloorTo(query.fromMs + width - 1, width);
        const std::int64_t last = std::min(FloorTo(to + 1, width), FloorTo(settledUntil_, width));
        const bool kept = bucketsKept_ && IsKeptWidth(width) && first < last &&
                          first >= lastPollMs_ - KeepMs(width);
        QSqlError error;
        const bool ok =
            kept ? FoldRows(symbol, query.fromMs, first - 1, width, data.samples, error) &&
                       ReadBuckets(symbol, width, first, last, data.samples, error) &&
                       FoldRows(symbol, last, to, width, data.samples, error)
                 : FoldRows(symbol, query.fromMs, to, width, data.samples, error);
        if (!ok) {
            data.samples.clear();
            data.alarms.clear();
            data.error = Describe(error);
            ReadFailed(error);
            return data;
        }
    } else {
        QSqlQuery samples(db_);
        samples.setForwardOnly(true);
        samples.prepare(BothTables(
            "SELECT poll_ms, market, signal, price, signal_min, signal_max, price_decimals, seq"
            " FROM %1 WHERE symbol = ? AND poll_ms >= ? AND poll_ms <= ?",
            "ORDER BY 1, 8"));
        BindBoth(samples, {symbol, from, to});
        if (!samples.exec()) {
            return fail(samples);
        }
        while (samples.next()) {
            data.samples.push_back(
                HistorySample{samples.value(0).toLongLong(), MarketText(samples.value(1)),
                              OptionalDouble(samples.value(2)), OptionalDouble(samples.value(3)),
                              OptionalDouble(samples.value(4)), OptionalDouble(samples.value(5)),
                              OptionalInt(samples.value(6))});
        }
        if (samples.lastError().isValid()) {
            return fail(samples);
        }
    }

    QSqlQuery alarms(db_);
    alarms.setForwardOnly(true);
    alarms.prepare(
        QStringLiteral("SELECT at_ms, type, count, price, market, price_decimals FROM alarm_steps"
                       " WHERE symbol = ? AND at_ms >= ? AND at_ms <= ? ORDER BY at_ms, seq"));
    alarms.addBindValue(symbol);
    alarms.addBindValue(from);
    alarms.addBindValue(to);
    if (!alarms.exec()) {
        return fail(alarms);
    }
    while (alarms.next()) {
        const int type = alarms.value(1).toInt();
        data.alarms.push_back(
            HistoryAlarmMark{alarms.value(0).toLongLong(),
                             type == 1   ? HistoryOrderType::Sell
                             : type == 2 ? HistoryOrderType::Close
                                         : HistoryOrderType::Buy,
                             alarms.value(2).toInt(), OptionalDouble(alarms.value(3)),
                             ToStd(alarms.value(4).toByteArray()), OptionalInt(alarms.value(5))});
    }
    if (alarms.lastError().isValid()) {
        return fail(alarms);
    }
    return data;
}

bool HistoryDatabase::FoldRows(const QVariant& symbol, std::int64_t fromMs, std::int64_t toMs,
                               std::int64_t bucketMs, std::vector<HistorySample>& out,
                               QSqlError& error) {
    if (fromMs > toMs) {
        return true;
    }
    // The newest row of each bucket gives its values: with a single max() SQLite takes the
    // other columns from the row that holds it. The extremes need a second pass, since a
    // second min() or max() would make that choice arbitrary.
    const QVariant bucket = QVariant::fromValue<qint64>(bucketMs);
    const QVariant from = QVariant::fromValue<qint64>(fromMs);
    const QVariant to = QVariant::fromValue<qint64>(toMs);
    QSqlQuery last(db_);
    last.setForwardOnly(true);
    const QString rows = BothTables(
        "SELECT poll_ms, seq, market, signal, price, signal_min, signal_max,"
        " price_decimals FROM %1 WHERE symbol = ? AND poll_ms >= ? AND poll_ms <= ?",
        "");
    last.prepare(QStringLiteral("SELECT max(poll_ms * 1024 + seq), market, signal, price,"
                                " price_decimals FROM (%1) GROUP BY poll_ms / ? ORDER BY 1")
                     .arg(rows));
    QSqlQuery range(db_);
    range.setForwardOnly(true);
    range.prepare(QStringLiteral("SELECT min(coalesce(signal_min, signal)),"
                                 " max(coalesce(signal_max, signal)) FROM (%1)"
                                 " GROUP BY poll_ms / ? ORDER BY poll_ms / ?")
                      .arg(rows));
    BindBoth(last, {symbol, from, to}, {bucket});
    BindBoth(range, {symbol, from, to}, {bucket, bucket});
    if (!last.exec()) {
        error = last.lastError();
        return false;
    }
    if (!range.exec()) {
        error = range.lastError();
        return false;
    }
    while (last.next()) {
        HistorySample sample{last.value(0).toLongLong() / 1024, MarketText(last.value(1)),
                             OptionalDouble(last.value(2)), OptionalDouble(last.value(3))};
        sample.priceDecimals = OptionalInt(last.value(4));
        if (range.next()) {
            sample.signalMin = OptionalDouble(range.value(0));
            sample.signalMax = OptionalDouble(range.value(1));
        }
        out.push_back(std::move(sample));
    }
    if (last.lastError().isValid()) {
        error = last.lastError();
        return false;
    }
    return true;
}

bool HistoryDatabase::ReadBuckets(const QVariant& symbol, std::int64_t bucketMs,
                                  std::int64_t fromMs, std::int64_t untilMs,
                                  std::vector<HistorySample>& out, QSqlError& error) {
    QSqlQuery buckets(db_);
    buckets.setForwardOnly(true);
    buckets.prepare(QStringLiteral(
        "SELECT poll_ms, market, signal, price, signal_min, signal_max, price_decimals"
        " FROM buckets WHERE symbol = ? AND width = ? AND bucket >= ? AND bucket < ?"
        " ORDER BY bucket"));
    buckets.addBindValue(symbol);
    buckets.addBindValue(QVariant::fromValue<qint64>(bucketMs));
    buckets.addBindValue(QVariant::fromValue<qint64>(fromMs));
    buckets.addBindValue(QVariant::fromValue<qint64>(untilMs));
    if (!buckets.exec()) {
        error = buckets.lastError();
        return false;
    }
    while (buckets.next()) {
        out.push_back(
            HistorySample{buckets.value(0).toLongLong(), MarketText(buckets.value(1)),
                          OptionalDouble(buckets.value(2)), OptionalDouble(buckets.value(3)),
                          OptionalDouble(buckets.value(4)), OptionalDouble(buckets.value(5)),
                          OptionalInt(buckets.value(6))});
    }
    if (buckets.lastError().isValid()) {
        error = buckets.lastError();
        return false;
    }
    return true;
}

HistoryExportResult HistoryDatabase::Export(const HistoryExportRequest& request) {
    HistoryExportResult result;
    result.request = request;
    if (!open_) {
        result.error = "History is off.";
        return result;
    }
    QSqlQuery rows(db_);
    rows.setForwardOnly(true);
    if (request.symbol) {
        rows.prepare(BothTables(
            "SELECT s.name, d.poll_ms, d.market, d.signal, d.price, d.signal_min, d.signal_max,"
            " d.seq FROM %1 d JOIN symbols s ON s.id = d.symbol WHERE s.name = ?"
            " AND d.poll_ms >= ? AND d.poll_ms <= ?",
            "ORDER BY 2, 8"));
        BindBoth(rows, {Bytes(*request.symbol), QVariant::fromValue<qint64>(request.fromMs),
                        QVariant::fromValue<qint64>(request.toMs)});
    } else {
        rows.prepare(BothTables(
            "SELECT s.name, d.poll_ms, d.market, d.signal, d.price, d.signal_min, d.signal_max,"
            " d.seq FROM %1 d JOIN symbols s ON s.id = d.symbol WHERE d.poll_ms >= ?"
            " AND d.poll_ms <= ?",
            "ORDER BY 1, 2, 8"));
        BindBoth(rows, {QVariant::fromValue<qint64>(request.fromMs),
                        QVariant::fromValue<qint64>(request.toMs)});
    }
    const auto readFailed = [&] {
        const QSqlError error = rows.lastError();
        result.error = "Cannot export history: " + Describe(error);
        result.rows = 0;
        rows.finish();
        ReadFailed(error);
        return result;
    };
    if (!rows.exec()) {
        return readFailed();
    }
    QSaveFile file(QString::fromLocal8Bit(request.path));
    if (!file.open(QIODevice::WriteOnly)) {
        result.error =
            "Cannot write " + request.path + ": " + file.errorString().toLocal8Bit().toStdString();
        return result;
    }
    std::string buffer = HistoryCsvHeader();
    while (rows.next()) {
        const HistorySample sample{rows.value(1).toLongLong(),    MarketText(rows.value(2)),
                                   OptionalDouble(rows.value(3)), OptionalDouble(rows.value(4)),
                                   OptionalDouble(rows.value(5)), OptionalDouble(rows.value(6))};
        buffer += HistoryCsvLine(ToStd(rows.value(0).toByteArray()), sample, options_.locale);
        ++result.rows;
        if (buffer.size() >= 1 << 16) {
            file.write(buffer.data(), static_cast<qint64>(buffer.size()));
            buffer.clear();
        }
    }
    if (rows.lastError().isValid()) {
        // A half-written export must not stand for the whole span.
        file.cancelWriting();
        return readFailed();
    }
    file.write(buffer.data(), static_cast<qint64>(buffer.size()));
    if (!file.commit()) {
        result.error =
            "Cannot write " + request.path + ": " + file.errorString().toLocal8Bit().toStdString();
        result.rows = 0;
    }
    return result;
}

std::pair<std::int64_t, std::int64_t> HistoryDatabase::StoredRows() {
    if (!open_) {
        return {-1, -1};
    }
    QSqlQuery count(db_);
    count.setForwardOnly(true);
    if (!count.exec(
            QStringLiteral("SELECT (SELECT count(*) FROM samples) + (SELECT count(*) FROM recent),"
                           " (SELECT count(*) FROM alarm_steps)")) ||
        !count.next()) {
        ReadFailed(count.lastError());
        return {-1, -1};
    }
    return {count.value(0).toLongLong(), count.value(1).toLongLong()};
}

ScorecardResult HistoryDatabase::Scorecards(const ScorecardRequest& request) {
    ScorecardResult result;
    result.request = request;
    if (!open_) {
        result.error = "History is off.";
        return result;
    }
    std::vector<std::pair<std::string, std::int64_t>> symbols;
    if (request.symbol) {
        if (const std::optional<std::int64_t> id = SymbolId(*request.symbol, false)) {
            symbols.emplace_back(*request.symbol, *id);
        }
    } else {
        symbols.assign(symbolIds_.begin(), symbolIds_.end());
        std::sort(symbols.begin(), symbols.end());
    }
    // One symbol at a time: each read is one range of a primary key.
    QSqlQuery steps(db_);
    steps.setForwardOnly(true);
    steps.prepare(
        QStringLiteral("SELECT at_ms, type, count, price, price_decimals FROM alarm_steps"
                       " WHERE symbol = ? ORDER BY at_ms, seq"));
    QSqlQuery latest(db_);
    latest.setForwardOnly(true);
    latest.prepare(
        BothTables("SELECT price, price_decimals, poll_ms, seq FROM %1 WHERE symbol = ?"
                   " AND poll_ms <= ? AND price IS NOT NULL",
                   "ORDER BY 3 DESC, 4 DESC LIMIT 1"));
    const QVariant to = QVariant::fromValue<qint64>(request.toMs);
    const auto fail = [&](const QSqlQuery& failed) {
        const QSqlError error = failed.lastError();
        result.symbols.clear();
        result.error = Describe(error);
        ReadFailed(error);
        return result;
    };
    for (const auto& [name, id] : symbols) {
        const QVariant symbol = QVariant::fromValue<qint64>(id);
        // Every step of a symbol is read once and then kept with the appends: reading 90 days
        // of steps takes many times longer than scoring them.
        auto cached = stepCache_.find(id);
        if (cached == stepCache_.end()) {
            std::vector<HistoryAlarmMark> read;
            steps.addBindValue(symbol);
            if (!steps.exec()) {
                return fail(steps);
            }
            while (steps.next()) {
                const int type = steps.value(1).toInt();
                read.push_back(HistoryAlarmMark{steps.value(0).toLongLong(),
                                                type == 1   ? HistoryOrderType::Sell
                                                : type == 2 ? HistoryOrderType::Close
                                                            : HistoryOrderType::Buy,
                                                steps.value(2).toInt(),
                                                OptionalDouble(steps.value(3)),
                                                // The market time plays no part in the figures.
                                                std::string(), OptionalInt(steps.value(4))});
            }
            if (steps.lastError().isValid()) {
                return fail(steps);
            }
            steps.finish();
            cached = stepCache_.emplace(id, std::move(read)).first;
        }
        const std::vector<HistoryAlarmMark>& marks = cached->second;
        if (marks.empty() || marks.front().pollMs > request.toMs) {
            continue;
        }
        BindBoth(latest, {symbol, to});
        if (!latest.exec()) {
            return fail(latest);
        }
        std::optional<LatestPrice> price;
        if (latest.next()) {
            price = LatestPrice{latest.value(0).toDouble(), OptionalInt(latest.value(1))};
        }
        latest.finish();
        result.symbols.push_back(
            ScoreAlarmSteps(name, marks, request.fromMs, request.toMs, std::move(price)));
    }
    return result;
}

HistoryExportResult HistoryDatabase::ExportRoundTrips(const HistoryExportRequest& request) {
    HistoryExportResult result;
    result.request = request;
    const ScorecardResult cards =
        Scorecards(ScorecardRequest{request.symbol, request.fromMs, request.toMs});
    if (!cards.error.empty()) {
        result.error = "Cannot export round trips: " + cards.error;
        return result;
    }
    std::string buffer = RoundTripCsvHeader();
    for (const AlarmScorecard& card : cards.symbols) {
        for (const RoundTrip& trip : card.trips) {
            buffer += RoundTripCsvLine(trip);
            ++result.rows;
        }
    }
    QSaveFile file(QString::fromLocal8Bit(request.path));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(buffer.data(), static_cast<qint64>(buffer.size())) !=
            static_cast<qint64>(buffer.size()) ||
        !file.commit()) {
        result.error =
            "Cannot write " + request.path + ": " + file.errorString().toLocal8Bit().toStdString();
        result.rows = 0;
    }
    return result;
}

std::int64_t HistoryDatabase::Prune(std::int64_t nowMs) {
    if (!open_ || writesStopped_) {
        return 0;
    }
    const std::vector<std::pair<std::string, std::int64_t>> symbols(symbolIds_.begin(),
                                                                    symbolIds_.end());
    std::int64_t deleted = 0;
    PruneSymbols(symbols, nowMs, deleted);
    return deleted;
}

bool HistoryDatabase::PruneSymbols(const std::vector<std::pair<std::string, std::int64_t>>& symbols,
                                   std::int64_t nowMs, std::int64_t& deleted) {
    const QVariant cutoff = QVariant::fromValue<qint64>(
        nowMs - static_cast<std::int64_t>(options_.retentionDays) * kDayMs);
    if (!db_.transaction()) {
        WriteFailed(db_.lastError());
        return false;
    }
    // One symbol at a time, so each delete is a range of the primary key.
    QSqlQuery samples(db_);
    QSqlQuery recent(db_);
    QSqlQuery alarms(db_);
    samples.prepare(QStringLiteral("DELETE FROM samples WHERE symbol = ? AND poll_ms < ?"));
    recent.prepare(QStringLiteral("DELETE FROM recent WHERE symbol = ? AND poll_ms < ?"));
    alarms.prepare(QStringLiteral("DELETE FROM alarm_steps WHERE symbol = ? AND at_ms < ?"));
    // A symbol with nothing left is forgotten too: symbols a mirror sent once would otherwise
    // stay in the table and in memory for good.
    QSqlQuery remaining(db_);
    QSqlQuery forget(db_);
    remaining.prepare(
        QStringLiteral("SELECT EXISTS(SELECT 1 FROM samples WHERE symbol = ?) OR"
                       " EXISTS(SELECT 1 FROM recent WHERE symbol = ?) OR"
                       " EXISTS(SELECT 1 FROM alarm_steps WHERE symbol = ?)"));
    forget.prepare(QStringLiteral("DELETE FROM symbols WHERE id = ?"));
    QSqlQuery oldBuckets(db_);
    oldBuckets.prepare(
        QStringLiteral("DELETE FROM buckets WHERE symbol = ? AND width = ? AND bucket < ?"));
    QSqlQuery forgetBuckets(db_);
    forgetBuckets.prepare(QStringLiteral("DELETE FROM buckets WHERE symbol = ?"));
    std::int64_t removed = 0;
    std::vector<std::string> forgotten;
    const auto fail = [this](const QSqlQuery& query) {
        const QSqlError error = query.lastError();
        db_.rollback();
        WriteFailed(error);
        return false;
    };
    for (const auto& [name, id] : symbols) {
        const QVariant symbol = QVariant::fromValue<qint64>(id);
        for (QSqlQuery* query : {&samples, &recent, &alarms}) {
            query->addBindValue(symbol);
            query->addBindValue(cutoff);
            if (!query->exec()) {
                return fail(*query);
            }
            removed += query->numRowsAffected();
        }
        for (const KeptWidth& kept : kKeptWidths) {
            oldBuckets.addBindValue(symbol);
            oldBuckets.addBindValue(QVariant::fromValue<qint64>(kept.ms));
            oldBuckets.addBindValue(QVariant::fromValue<qint64>(nowMs - KeepMs(kept.ms)));
            if (!oldBuckets.exec()) {
                return fail(oldBuckets);
            }
        }
        remaining.addBindValue(symbol);
        remaining.addBindValue(symbol);
        remaining.addBindValue(symbol);
        if (!remaining.exec() || !remaining.next()) {
            return fail(remaining);
        }
        const bool keep = remaining.value(0).toBool();
        remaining.finish();
        if (keep) {
            continue;
        }
        forget.addBindValue(symbol);
        forgetBuckets.addBindValue(symbol);
        if (!forget.exec()) {
            return fail(forget);
        }
        if (!forgetBuckets.exec()) {
            return fail(forgetBuckets);
        }
        forgotten.push_back(name);
    }
    if (!db_.commit()) {
        const QSqlError error = db_.lastError();
        db_.rollback();
        WriteFailed(error);
        return false;
    }
    for (const auto& [name, id] : symbols) {
        stepCache_.erase(id);
    }
    for (const std::string& name : forgotten) {
        const auto found = symbolIds_.find(name);
        if (found == symbolIds_.end()) {
            continue;
        }
        const std::int64_t id = found->second;
        symbolIds_.erase(found);
        last_.erase(last_.lower_bound({id, std::numeric_limits<int>::min()}),
                    last_.lower_bound({id + 1, std::numeric_limits<int>::min()}));
    }
    // A pruned symbol's newest row may be gone; comparing with it would only add one row.
    deleted += removed;
    return true;
}

void HistoryDatabase::BeginMaintenance(std::int64_t nowMs) {
    roundNowMs_ = nowMs;
    roundPruned_ = 0;
    roundFolded_ = 0;
    if (!open_ || writesStopped_) {
        phase_ = Phase::Idle;
        return;
    }
    pruneQueue_.assign(symbolIds_.begin(), symbolIds_.end());
    phase_ = Phase::Prune;
}

bool HistoryDatabase::MaintenanceStep() {
    if (!open_ || writesStopped_) {
        phase_ = Phase::Idle;
    }
    switch (phase_) {
        case Phase::Idle:
            return false;
        case Phase::Prune: {
            const std::size_t take = std::min(pruneQueue_.size(), kPruneSymbolsPerStep);
            const std::vector<std::pair<std::string, std::int64_t>> symbols(
                pruneQueue_.end() - static_cast<std::ptrdiff_t>(take), pruneQueue_.end());
            pruneQueue_.resize(pruneQueue_.size() - take);
            if (!PruneSymbols(symbols, roundNowMs_, roundPruned_)) {
                phase_ = Phase::Idle;
                return false;
            }
            if (pruneQueue_.empty()) {
                phase_ = Phase::Compact;
            }
            return true;
        }
        case Phase::Compact: {
            const std::int64_t cutoff = FloorTo(
                roundNowMs_ - static_cast<std::int64_t>(options_.fullResolutionDays) * kDayMs,
                kHistoryBucketMs);
            if (!CompactStep(cutoff) && open_) {
                phase_ = Phase::Vacuum;
            }
            return phase_ != Phase::Idle;
        }
        case Phase::Vacuum:
            if (!VacuumStep()) {
                phase_ = Phase::Idle;
            }
            return phase_ != Phase::Idle;
    }
    return false;
}

void HistoryDatabase::Maintain(std::int64_t nowMs) {
    BeginMaintenance(nowMs);
    while (MaintenanceStep()) {
    }
}

std::int64_t HistoryDatabase::Compact(std::int64_t nowMs) {
    const std::int64_t before = roundFolded_;
    const std::int64_t cutoff = FloorTo(
        nowMs - static_cast<std::int64_t>(options_.fullResolutionDays) * kDayMs, kHistoryBucketMs);
    while (open_ && !writesStopped_ && CompactStep(cutoff)) {
    }
    return roundFolded_ - before;
}

bool HistoryDatabase::CompactStep(std::int64_t cutoff) {
    if (!open_ || writesStopped_ || compactedUntil_ >= cutoff) {
        return false;
    }
    // Rows still waiting among the recent ones are settled first, so that folding finds them:
    // that happens only when no poll came for longer than rows stay at full resolution.
    const std::int64_t settleTo = FloorTo(cutoff + kSettleMs - 1, kSettleMs);
    if (settleTo > settledUntil_) {
        if (!db_.transaction()) {
            WriteFailed(db_.lastError());
            return false;
        }
        QSqlError error;
        if (!Settle(settledUntil_, settleTo, error) || !db_.commit()) {
            if (!error.isValid()) {
                error = db_.lastError();
            }
            db_.rollback();
            WriteFailed(error);
            return false;
        }
        settledUntil_ = settleTo;
    }
    // The oldest sample not yet folded: steps skip the hours without any.
    QSqlQuery first(db_);
    first.setForwardOnly(true);
    first.prepare(
        QStringLiteral("SELECT min(poll_ms) FROM samples WHERE symbol = ? AND poll_ms >= ?"));
    std::optional<std::int64_t> next;
    for (const auto& [name, id] : symbolIds_) {
        first.addBindValue(QVariant::fromValue<qint64>(id));
        first.addBindValue(QVariant::fromValue<qint64>(compactedUntil_));
        if (!first.exec()) {
            ReadFailed(first.lastError());
            return false;
        }
        if (first.next() && !first.value(0).isNull()) {
            const std::int64_t at = first.value(0).toLongLong();
            next = next ? std::min(*next, at) : at;
        }
        first.finish();
    }
    const std::int64_t start = next && *next < cutoff
                                   ? std::max(compactedUntil_, FloorTo(*next, kHistoryBucketMs))
                                   : cutoff;
    const std::int64_t end = std::min(start + kCompactChunkMs, cutoff);

    if (!db_.transaction()) {
        WriteFailed(db_.lastError());
        return false;
    }
    const auto fail = [this](const QSqlQuery& query) {
        const QSqlError error = query.lastError();
        db_.rollback();
        WriteFailed(error);
        return false;
    };
    QSqlQuery read(db_);
    read.setForwardOnly(true);
    read.prepare(
        QStringLiteral("SELECT poll_ms, market, signal, price, signal_min, signal_max,"
                       " price_decimals FROM samples WHERE symbol = ? AND poll_ms >= ?"
                       " AND poll_ms < ? ORDER BY poll_ms, seq"));
    QSqlQuery erase(db_);
    erase.prepare(
        QStringLiteral("DELETE FROM samples WHERE symbol = ? AND poll_ms >= ? AND poll_ms < ?"));
    QSqlQuery insert(db_);
    insert.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO samples(symbol, poll_ms, seq, market, signal, price, signal_min,"
        " signal_max, price_decimals) VALUES(?, ?, 0, ?, ?, ?, ?, ?, ?)"));
    QSqlQuery mark(db_);
    mark.prepare(
        QStringLiteral("INSERT OR REPLACE INTO state(key, value) VALUES('compacted_until', ?)"));
    std::int64_t removed = 0;
    if (start < end) {
        const QVariant from = QVariant::fromValue<qint64>(start);
        const QVariant to = QVariant::fromValue<qint64>(end);
        std::vector<Fold> folds;
        for (const auto& [name, id] : symbolIds_) {
            const QVariant symbol = QVariant::fromValue<qint64>(id);
            read.addBindValue(symbol);
            read.addBindValue(from);
            read.addBindValue(to);
            if (!read.exec()) {
                return fail(read);
            }
            folds.clear();
            std::int64_t rows = 0;
            while (read.next()) {
                const std::int64_t bucket = FloorTo(read.value(0).toLongLong(), kHistoryBucketMs);
                if (folds.empty() || folds.back().bucket != bucket) {
                    folds.emplace_back();
                    folds.back().bucket = bucket;
                }
                Fold& fold = folds.back();
                // The last row of the bucket gives its values; every row its extremes.
                fold.market = MarketText(read.value(1));
                fold.signal = OptionalDouble(read.value(2));
                fold.price = OptionalDouble(read.value(3));
                fold.priceDecimals = OptionalInt(read.value(6));
                const std::optional<double> low = OptionalDouble(read.value(4));
                fold.Add(low ? low : fold.signal);
                const std::optional<double> high = OptionalDouble(read.value(5));
                fold.Add(high ? high : fold.signal);
                ++rows;
            }
            if (read.lastError().isValid()) {
                return fail(read);
            }
            read.finish();
            if (rows == 0) {
                continue;
            }
            erase.addBindValue(symbol);
            erase.addBindValue(from);
            erase.addBindValue(to);
            if (!erase.exec()) {
                return fail(erase);
            }
            for (const Fold& fold : folds) {
                insert.addBindValue(symbol);
                insert.addBindValue(QVariant::fromValue<qint64>(fold.bucket));
                insert.addBindValue(MarketValue(fold.market));
                insert.addBindValue(Nullable(fold.signal));
                insert.addBindValue(Nullable(fold.price));
                insert.addBindValue(Nullable(fold.low));
                insert.addBindValue(Nullable(fold.high));
                insert.addBindValue(NullableInt(fold.priceDecimals));
                if (!insert.exec()) {
                    return fail(insert);
                }
            }
            removed += rows - static_cast<std::int64_t>(folds.size());
        }
    }
    mark.addBindValue(QVariant::fromValue<qint64>(end));
    if (!mark.exec()) {
        return fail(mark);
    }
    if (!db_.commit()) {
        const QSqlError error = db_.lastError();
        db_.rollback();
        WriteFailed(error);
        return false;
    }
    compactedUntil_ = end;
    roundFolded_ += removed;
    writeErrorReported_ = false;
    return end < cutoff;
}

bool HistoryDatabase::VacuumStep() {
    QSqlError error;
    if (needsFullVacuum_) {
        // Once per file of the older layout: a file cannot switch to giving pages back one by one
        // without being rebuilt. By now folding has made it as small as it gets.
        needsFullVacuum_ = false;
        if (!Exec(db_, QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL"), &error) ||
            !Exec(db_, QStringLiteral("VACUUM"), &error)) {
            WriteFailed(error);
            return false;
        }
        Exec(db_, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        return false;
    }
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA incremental_vacuum(%1)").arg(kVacuumPagesPerStep))) {
        WriteFailed(query.lastError());
        return false;
    }
    while (query.next()) {
    }
    query.finish();
    if (!query.exec(QStringLiteral("PRAGMA freelist_count")) || !query.next()) {
        WriteFailed(query.lastError());
        return false;
    }
    const bool more = query.value(0).toLongLong() > 0;
    query.finish();
    if (!more) {
        // The pages given back leave the file at the next checkpoint; made now, the file is at
        // its size, and the log empty, when the round ends.
        Exec(db_, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    return more;
}

}  // namespace orvanel
