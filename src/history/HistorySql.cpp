/*
 * Builds and binds the SQL that reads the samples and recent tables as one, and converts values
 * between the program's types and SQLite columns. Several converters come in pairs, one writing
 * and one reading, so a change to one side's encoding must be matched in the other and still read
 * rows already stored. Fold::Take uses the reading side to merge the rows of a bucket. Only Fold
 * carries state from one call to the next.
 */
#include "history/HistorySql.h"

#include <string_view>

namespace orvanel::history_sql {

QString BothTables(const char* arm, const char* tail) {
    const QString select = QString::fromLatin1(arm);
    return select.arg(QLatin1String("samples")) + QLatin1String(" UNION ALL ") +
           select.arg(QLatin1String("recent")) + QLatin1Char(' ') + QLatin1String(tail);
}

void BindBoth(QSqlQuery& query, std::initializer_list<QVariant> arm,
              std::initializer_list<QVariant> tail) {
    // Placeholders are filled by position: the samples arm, the recent arm, then the tail, the
    // order in which BothTables lays out the text.
    for (int pass = 0; pass < 2; ++pass) {
        for (const QVariant& value : arm) {
            query.addBindValue(value);
        }
    }
    for (const QVariant& value : tail) {
        query.addBindValue(value);
    }
}

// Integer division truncates toward zero, so a negative remainder needs one step more: with step
// 60000, -1 gives q = 0 and then -60000, not 0. The step must be positive.
std::int64_t FloorTo(std::int64_t ms, std::int64_t step) {
    const std::int64_t q = ms / step;
    return (ms % step < 0 ? q - 1 : q) * step;
}

bool IsKeptWidth(std::int64_t ms) {
    return std::any_of(std::begin(kKeptWidths), std::end(kKeptWidths),
                       [ms](const KeptWidth& kept) { return kept.ms == ms; });
}

int ResultCode(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // An extended code holds its primary code in the low byte: 270 & 0xff is 14, kSqliteCantOpen.
    // Text that is no number gives 0.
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

namespace {

// Market times nearly always come in one of a few shapes (# a digit). A time of such a shape is
// stored as one integer, its digits and the shape's number, which takes 6 bytes where the text
// takes 16 to 19, a good part of a row; it reads back as the same text. Any other time is
// stored as received.
constexpr std::string_view kMarketShapes[] = {"##.##.#### ##:##:##", "####.##.## ##:##:##",
                                              "##.##.#### ##:##", "####.##.## ##:##"};
// Both the count and the order of the shapes are part of the stored format: changing either makes
// integers already in the file read back as other times.
constexpr std::int64_t kShapeCount = static_cast<std::int64_t>(std::size(kMarketShapes));

}  // namespace

// Only the pattern is checked, not the calendar. "05.03.2024 14:07" fits shape 2, so its digits
// 50320241407 are stored as 50320241407 * 4 + 2 = 201280965630.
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
    // MarketValue writes no negative integer; one found anyway is shown as a number, since its
    // remainder could be a negative index.
    if (stored < 0) {
        return std::to_string(stored);
    }
    std::int64_t digits = stored / kShapeCount;
    std::string text(kMarketShapes[stored % kShapeCount]);
    // Filled from the right, as the lowest digit comes off first. Once the digits run out, zeros
    // follow, which restores a leading zero such as that of "05.03.2024".
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] == '#') {
            text[i] = static_cast<char>('0' + digits % 10);
            digits /= 10;
        }
    }
    return text;
}

QVariant Nullable(const std::optional<double>& value) {
    // An empty value becomes a typed null, which binds as NULL and not as 0.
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

// Rows must come oldest first, because each overwrites the last one's values, even with NULL. The
// caller sets bucket.
void Fold::Take(const QSqlQuery& row) {
    pollMs = row.value(0).toLongLong();
    seq = row.value(1).toInt();
    market = MarketText(row.value(2));
    signal = OptionalDouble(row.value(3));
    price = OptionalDouble(row.value(4));
    priceDecimals = OptionalInt(row.value(7));
    const std::optional<double> rowLow = OptionalDouble(row.value(5));
    const std::optional<double> rowHigh = OptionalDouble(row.value(6));
    // A row without stored extremes counts with its own signal: low 1.0 and high 1.2 become 1.0
    // and 1.5 after a signal of 1.5. If that is NULL too, Add ignores it.
    Add(rowLow ? rowLow : signal);
    Add(rowHigh ? rowHigh : signal);
}

// NULL and unknown numbers both end in the default, Buy.
HistoryOrderType StoredOrderType(const QVariant& value) {
    switch (value.toInt()) {
        case 1:
            return HistoryOrderType::Sell;
        case 2:
            return HistoryOrderType::Close;
        case 3:
            return HistoryOrderType::Clear;
        default:
            return HistoryOrderType::Buy;
    }
}

int StoredRow(const QVariant& value) {
    return value.isNull() ? -1 : std::max(value.toInt(), -1);
}

std::optional<HistoryOrderType> StoredSide(const QVariant& value) {
    if (value.isNull()) {
        return std::nullopt;
    }
    return value.toInt() == 1 ? HistoryOrderType::Sell : HistoryOrderType::Buy;
}

// Any side but Sell is stored as 0, which StoredSide reads as Buy.
QVariant SideColumn(const std::optional<HistoryOrderType>& side) {
    if (!side) {
        return QVariant(QMetaType::fromType<int>());
    }
    return QVariant(*side == HistoryOrderType::Sell ? 1 : 0);
}

// Whether the table has the column.
bool HasColumn(QSqlDatabase& db, const char* table, const char* column, QSqlError& error,
               bool& has) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table)))) {
        error = query.lastError();
        return false;
    }
    has = false;
    while (query.next()) {
        has = has || query.value(1).toString() == QLatin1String(column);
    }
    return true;
}

bool Exec(QSqlDatabase& db, const QString& sql, QSqlError* error) {
    QSqlQuery query(db);
    if (query.exec(sql)) {
        return true;
    }
    if (error != nullptr) {
        *error = query.lastError();
    }
    return false;
}

}  // namespace orvanel::history_sql
