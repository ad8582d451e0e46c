/*
 * Checks the CSV text written for samples and round trips, from single fields up to whole exported
 * files. The small formatters are compared with literal text. Longer output goes through ParseCsv,
 * an independent reader that undoes the quoting, so those comparisons are about field values and
 * not about how they were quoted. The export test stores polls in a temporary database, exports
 * them, and reads the files back with ReadFile and ParseCsv.
 */
#include "history/HistoryCsv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "history/AlarmScorecard.h"
#include "history/HistoryDatabase.h"

namespace orvanel {
namespace {

constexpr std::int64_t kT0 = 1714521600000;  // 2024-05-01 00:00:00 UTC

using CsvRows = std::vector<std::vector<std::string>>;

// Reads RFC 4180 text the way a spreadsheet does: quoted fields may hold commas, doubled quotes
// and line breaks; records end with CR LF.
CsvRows ParseCsv(const std::string& text, bool* crlfOnly) {
    // One pass with three pieces of state: the field being read, the row being filled, and whether
    // the position is inside quotes. For example, a,"b""c" followed by CR LF gives one row with
    // the fields a and b"c.
    CsvRows rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    *crlfOnly = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Has to be tested before the single quote below, or the first of a doubled pair would
            // end the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                // Skips the second quote of the pair, which would otherwise be read as the closing
                // one.
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                // Commas and line breaks inside quotes are data, so they neither split the record
                // nor count against crlfOnly.
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            // A moved-from string has no specified content, so it is cleared before it is used
            // again.
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // The last field of a record has no comma after it, so it is added here.
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            ++i;
        } else {
            // A lone CR or LF outside quotes does not end the record; it is reported through
            // crlfOnly and kept in the field.
            if (c == '\n' || c == '\r') {
                *crlfOnly = false;
            }
            field += c;
        }
    }
    // Anything left over was never ended by CR LF and is missing from the returned rows.
    EXPECT_TRUE(field.empty() && row.empty()) << "the last record has no line break";
    return rows;
}

// Read in binary, so no platform turns CR LF into LF before ParseCsv checks it. If opening fails,
// the failure is recorded and the text is empty.
std::string ReadFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll().toStdString();
}

TEST(HistoryCsvTest, FieldsAndTimes) {
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"EURUSD", "EURUSD"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"", ""},
    };
    for (const auto& [in, out] : fields) {
        EXPECT_EQ(CsvField(in), out) << in;
    }
    // Milliseconds are written only when they are not zero.
    EXPECT_EQ(IsoUtc(kT0 + 15000), "2024-05-01T00:00:15Z");
    EXPECT_EQ(IsoUtc(kT0 + 15250), "2024-05-01T00:00:15.250Z");
    // C conventions put the day first.
    EXPECT_EQ(IsoMarketTime("07.06.2011 10:30", QLocale::c()), "2011-06-07T10:30:00Z");
    EXPECT_EQ(IsoMarketTime("2011.06.07 10:30:05", QLocale::c()), "2011-06-07T10:30:05Z");
    // Text that cannot be read as a time is passed through unchanged, so nothing received is lost.
    EXPECT_EQ(IsoMarketTime("soon", QLocale::c()), "soon");
    // A missing number becomes an empty field, which differs from a real 0.
    EXPECT_EQ(CsvNumber(std::nullopt), "");
    EXPECT_EQ(CsvNumber(-0.375), "-0.375");
    EXPECT_EQ(CsvNumber(1.4521), "1.4521");
}

// A symbol or market time from a mirror never becomes a formula in a spreadsheet: text that starts
// like one is written as text, while the numbers beside it, negative ones too, stay numbers.
TEST(HistoryCsvTest, TextThatLooksLikeAFormulaStaysText) {
    // Only the first character decides, so 1-2 stays as it is. The apostrophe is added before
    // quoting and so ends up inside the quotes, as in the case that starts with CR.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"=1+2", "'=1+2"},
        {"+A1*9", "'+A1*9"},
        {"-EURUSD", "'-EURUSD"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "\"'\r=1\""},
        {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
        {"E=mc2", "E=mc2"},
        {"1-2", "1-2"},
    };
    for (const auto& [in, out] : fields) {
        EXPECT_EQ(CsvField(in), out) << in;
    }

    HistorySample sample;
    sample.pollMs = kT0;
    sample.marketTime = "=cmd|' /C calc'!A0";
    sample.signal = -0.5;
    sample.price = 1.0812;
    bool crlf = false;
    // The signal of -0.5 begins with a minus but is a number, so it gets no apostrophe. The two
    // empty fields at the end are the signal's minimum and maximum, which this sample does not
    // have.
    EXPECT_EQ(ParseCsv(HistoryCsvLine("+A1*9", sample, QLocale::c()), &crlf),
              (CsvRows{{"'+A1*9", "2024-05-01T00:00:00Z", "'=cmd|' /C calc'!A0", "-0.5", "1.0812",
                        "", ""}}));

    RoundTrip trip;
    trip.symbol = "=1+2";
    trip.direction = HistoryOrderType::Sell;
    trip.openMs = kT0;
    trip.closeMs = kT0 + 60000;
    trip.openPrice = 1.1;
    trip.closePrice = 1.2;
    trip.decimals = 4;
    trip.pips = -1000;
    // The header is parsed along with the line so that the pips column can be found by name,
    // whatever its position.
    const CsvRows trips = ParseCsv(RoundTripCsvHeader() + RoundTripCsvLine(trip), &crlf);
    ASSERT_EQ(trips.size(), 2u);
    // With equal lengths, an index found in the header is also valid in the data row.
    ASSERT_EQ(trips[0].size(), trips[1].size());
    EXPECT_EQ(trips[1].front(), "'=1+2");
    const auto pips = std::find(trips[0].begin(), trips[0].end(), "pips");
    ASSERT_NE(pips, trips[0].end());
    EXPECT_EQ(trips[1][static_cast<std::size_t>(pips - trips[0].begin())], "-1000");
}

TEST(HistoryCsvTest, ExportReadsBackAsWritten) {
    QTemporaryDir dir;
    HistoryOptions options;
    options.locale = QLocale::c();
    HistoryDatabase db(dir.filePath(QStringLiteral("history.db")).toStdString(), "csv", options);
    ASSERT_TRUE(db.Open());
    const std::string odd = "EUR,\"X\"";
    // The price n/a is no number: the sample is still stored, and its price is exported as an
    // empty field.
    db.AppendPoll(kT0, {{"EURUSDm", "01.05.2024 00:00", "0.25", "1.0812"},
                        {odd, "01.05.2024 00:00", "-0.5", "n/a"}});
    db.AppendPoll(kT0 + 15000, {{"EURUSDm", "late, maybe", "x", "1.0813"}});
    db.AppendPoll(kT0 + 3600000, {{"EURUSDm", "01.05.2024 01:00", "0.5", "1.09"}});

    const QString one = dir.filePath(QStringLiteral("one.csv"));
    // The span ends a minute after kT0, so the sample an hour later is left out and two rows
    // remain.
    HistoryExportResult result = db.Export({one.toStdString(), "EURUSDm", kT0, kT0 + 60000});
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.rows, 2);
    bool crlf = false;
    CsvRows rows = ParseCsv(ReadFile(one), &crlf);
    EXPECT_TRUE(crlf);
    const CsvRows expected = {
        {"symbol", "poll_time_utc", "market_time", "signal", "price", "signal_min", "signal_max"},
        {"EURUSDm", "2024-05-01T00:00:00Z", "2024-05-01T00:00:00Z", "0.25", "1.0812", "", ""},
        {"EURUSDm", "2024-05-01T00:00:15Z", "late, maybe", "", "1.0813", "", ""},
    };
    EXPECT_EQ(rows, expected);

    const QString all = dir.filePath(QStringLiteral("all.csv"));
    // Without a symbol every symbol is exported. The end is inclusive, so the sample exactly one
    // hour in counts: three for EURUSDm and one for the other symbol.
    result = db.Export({all.toStdString(), std::nullopt, kT0, kT0 + 3600000});
    EXPECT_EQ(result.rows, 4);
    rows = ParseCsv(ReadFile(all), &crlf);
    // Four samples and the header.
    ASSERT_EQ(rows.size(), 5u);
    // Grouped by symbol, oldest first within each.
    EXPECT_EQ(rows[1][0], "EUR,\"X\"");
    EXPECT_EQ(rows[1][4], "");
    // A comma sorts before a letter U, so EURUSDm comes second and its newest sample is the last
    // row.
    EXPECT_EQ(rows[4][0], "EURUSDm");
    EXPECT_EQ(rows[4][1], "2024-05-01T01:00:00Z");

    result = db.Export(
        {dir.filePath(QStringLiteral("no/such/dir/x.csv")).toStdString(), std::nullopt, kT0, kT0});
    EXPECT_NE(result.error.find("Cannot write"), std::string::npos) << result.error;
}

}  // namespace
}  // namespace orvanel
