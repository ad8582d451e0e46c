#pragma once

#include <QDateTime>
#include <QLocale>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel {

// A value the user types or the window shows (the per-lamp value) read with the locale's decimal
// separator; blanks around the number are accepted. Throws Error("'<text>' is not a valid floating
// point value").
double ParseSignalValue(std::string_view text, const QLocale& locale = QLocale::system());

// The same with the decimal separator already looked up by DecimalPointOf: a pass over many
// records asks the locale once instead of once per value.
double ParseSignalValue(std::string_view text, std::string_view decimalPoint);
// The locale's decimal separator in the system's character set.
std::string DecimalPointOf(const QLocale& locale);

// A decimal number written with "." or with the locale's own separator. The payload writes "."
// whatever the locale (a comma would end its field), and the per-lamp field starts with its
// design text "0.03125" until the slider first moves, so both must read in a decimal-comma
// locale. Throws Error("'<text>' is not a valid floating point value").
double ReadDecimal(std::string_view text, const QLocale& locale = QLocale::system());
double ReadDecimal(std::string_view text, std::string_view decimalPoint);

// A whole number written in decimal with an optional "+" or "-" and nothing else around it;
// nullopt for anything else, including values outside the 32-bit range.
std::optional<int> ParseWholeNumber(std::string_view text);

// The integer of a text the way the diagnostics field reads it (blanks before it allowed, an
// optional sign, decimal digits, within 32 bits). Throws Error("'<text>' is not a valid integer
// value").
int ParseIntegerText(const std::string& text);

// A market time: the date with "." between its parts in the order of the locale's short date
// format (year first whenever the first part has four digits), a blank, hours and minutes with
// optional seconds; text after a valid time is ignored.
// Throws Error("'<text>' is not a valid date and time").
QDateTime ParseMarketTime(std::string_view text, const QLocale& locale = QLocale::system());

// The general float-to-text form: shortest text with up to 15 significant digits, with the
// locale's decimal separator and no grouping ("0.03125").
std::string FormatGeneralFloat(double value, const QLocale& locale = QLocale::system());

// Local date and time as the error log writes it: the locale's short date, a blank, and the
// locale's long time; the time is left out at exactly midnight. The date's separator is the
// locale's own until separatorForced (set once a poll's Signal call has returned), "." after.
// A short date that spells the month as a word (the C locale's "d MMM yyyy") is written as
// numbers, d.M.yyyy in that format's order of day, month and year, whatever separatorForced says.
std::string FormatLogDateTime(const QDateTime& when, const QLocale& locale, bool separatorForced);

}  // namespace orvanel
