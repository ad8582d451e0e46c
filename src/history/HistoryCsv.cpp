#include "history/HistoryCsv.h"

#include <QDateTime>
#include <QTimeZone>
#include <charconv>

#include "base/Error.h"
#include "base/LocaleConvert.h"

namespace orvanel {

std::string HistoryCsvHeader() {
    return "symbol,poll_time_utc,market_time,signal,price,signal_min,signal_max\r\n";
}

std::string CsvField(std::string_view text) {
    // A spreadsheet reads a cell that starts with one of these as a formula (TAB and CR because
    // some strip them first); the leading "'" makes it text, as a spreadsheet's own export does.
    const bool formula =
        !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos;
    if (!formula && !quoted) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 3);
    if (quoted) {
        out += '"';
    }
    if (formula) {
        out += '\'';
    }
    for (const char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    if (quoted) {
        out += '"';
    }
    return out;
}

std::string IsoUtc(std::int64_t msSinceEpoch) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, QTimeZone::UTC);
#else
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC);
#endif
    // The remainder is 0 for whole seconds, before 1970 too: 15000 ends in :15Z, 15250 in
    // :15.250Z.
    const Qt::DateFormat format = msSinceEpoch % 1000 == 0 ? Qt::ISODate : Qt::ISODateWithMs;
    return when.toString(format).toStdString();
}

std::string IsoMarketTime(std::string_view text, const QLocale& locale) {
    try {
        // The reader gives the time in UTC already.
        const QDateTime when = ParseMarketTime(text, locale);
        return when.toString(Qt::ISODate).toStdString();
    } catch (const Error&) {
        // This is raw text that may hold a comma or quote, so HistoryCsvLine passes the result
        // through CsvField.
        return std::string(text);
    }
}

std::string CsvNumber(const std::optional<double>& value) {
    if (!value) {
        return {};
    }
    // The shortest form of a double takes at most 24 characters, so to_chars cannot run out of
    // room here; it writes no terminating null, hence the length from result.ptr.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *value);
    return std::string(buffer, result.ptr);
}

std::string HistoryCsvLine(std::string_view symbol, const HistorySample& sample,
                           const QLocale& locale) {
    std::string line = CsvField(symbol);
    line += ',';
    line += IsoUtc(sample.pollMs);
    line += ',';
    line += CsvField(IsoMarketTime(sample.marketTime, locale));
    line += ',';
    // A missing value still gets its comma, which keeps seven columns in the row.
    line += CsvNumber(sample.signal);
    line += ',';
    line += CsvNumber(sample.price);
    // Filled for a row that stands for a bucket of polls, empty for a row of one poll.
    line += ',';
    line += CsvNumber(sample.signalMin);
    line += ',';
    line += CsvNumber(sample.signalMax);
    line += "\r\n";
    return line;
}

}  // namespace orvanel
