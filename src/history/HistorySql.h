#pragma once

// What the parts of HistoryDatabase share: SQLite's result codes, the bucket widths kept, and
// the conversions between the program's values and the file's columns.

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>

#include "history/HistoryTypes.h"

namespace orvanel::history_sql {

// SQLite's primary result codes, as Qt's driver passes them on in nativeErrorCode().
inline constexpr int kSqliteFull = 13;
inline constexpr int kSqliteCantOpen = 14;

inline constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
// A poll's rows wait in the small table of recent rows until the poll clock leaves their window
// of this width; then they move among the samples and the buckets they close are written. A
// poll then rewrites a few pages, not one page of samples and three of buckets per symbol: with
// many symbols that was several hundred pages, and a checkpoint, every poll.
inline constexpr std::int64_t kSettleMs = 5LL * 60 * 1000;

// A query over the samples and the recent rows as one: arm is a SELECT whose %1 names the table,
// run on both, then tail (ORDER BY, LIMIT); the arm's values are bound twice (BindBoth).
// Merging two ordered reads keeps each a range of its table's key; a view over both would read
// a symbol's whole history and sort it.
QString BothTables(const char* arm, const char* tail);
void BindBoth(QSqlQuery& query, std::initializer_list<QVariant> arm,
              std::initializer_list<QVariant> tail = {});

std::int64_t FloorTo(std::int64_t ms, std::int64_t step);

// The bucket widths kept folded as rows are written (a day's view by the minute, a week's by five
// minutes, the retention's by the hour), each for as many days as its view reaches back, with a
// day to spare; 0 days is the retention. Their number stays small: each costs a write per row.
struct KeptWidth {
    std::int64_t ms;
    int days;
};
inline constexpr KeptWidth kKeptWidths[] = {
    {60LL * 1000, 2}, {5LL * 60 * 1000, 8}, {60LL * 60 * 1000, 0}};
inline constexpr std::int64_t kWidestKept = 60LL * 60 * 1000;

bool IsKeptWidth(std::int64_t ms);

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

// SQLite's primary result code of a failure; 0 when there is none.
int ResultCode(const QSqlError& error);
std::string Describe(const QSqlError& error);

QByteArray Bytes(const std::string& text);
std::string ToStd(const QByteArray& bytes);

// A market time as stored (see kMarketShapes in HistorySql.cpp), and back as the text received.
QVariant MarketValue(const std::string& text);
std::string MarketText(const QVariant& value);

QVariant Nullable(const std::optional<double>& value);
std::optional<double> OptionalDouble(const QVariant& value);
QVariant NullableInt(const std::optional<int>& value);
std::optional<int> OptionalInt(const QVariant& value);

// An alarm step's order type, ledger row and side as stored (see HistoryAlarmInput); a row or
// side stored as NULL (a step from before they were kept) reads as -1 and empty.
HistoryOrderType StoredOrderType(const QVariant& value);
int StoredRow(const QVariant& value);
std::optional<HistoryOrderType> StoredSide(const QVariant& value);
QVariant SideColumn(const std::optional<HistoryOrderType>& side);

// Whether the table has the column.
bool HasColumn(QSqlDatabase& db, const char* table, const char* column, QSqlError& error,
               bool& has);

// Runs one statement without results; the error is left in error.
bool Exec(QSqlDatabase& db, const QString& sql, QSqlError* error = nullptr);

}  // namespace orvanel::history_sql
