#pragma once

#include <QLocale>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "history/HistoryTypes.h"

namespace orvanel {

// The header line of a history export, CR LF included.
std::string HistoryCsvHeader();

// One text field as RFC 4180 writes it: quoted, with inner quotes doubled, when it holds a comma,
// a quote, CR or LF; as it is otherwise. Text from a mirror that a spreadsheet would take for a
// formula (starting with "=", "+", "-", "@", TAB or CR) gets a leading "'". Numbers are written
// by CsvNumber, never through this, so they stay numbers.
std::string CsvField(std::string_view text);

// A poll time as ISO 8601 in UTC ("2024-05-01T10:00:15Z"; milliseconds only when not zero).
std::string IsoUtc(std::int64_t msSinceEpoch);

// A market time as ISO 8601 (the service sends GMT) when it converts under locale's date order;
// the text as received otherwise, so nothing is lost.
std::string IsoMarketTime(std::string_view text, const QLocale& locale);

// A number in its shortest round-trip form with "." as decimal point; empty for no value.
std::string CsvNumber(const std::optional<double>& value);

// One sample as a CSV line, CR LF included.
std::string HistoryCsvLine(std::string_view symbol, const HistorySample& sample,
                           const QLocale& locale);

}  // namespace orvanel
