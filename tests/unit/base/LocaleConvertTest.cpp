/*
 * Pins down how numbers and dates are read and written under different locales, mostly by tables
 * of input and expected output run through one loop. Parsing must either give the exact value or
 * throw Error with a message quoting the text unchanged; ErrorOf turns that message into a string
 * to compare. Formatting is checked against literal texts, and for the lamp values also against
 * texts built with integer arithmetic. Locales are named explicitly, so the machine's own settings
 * do not choose the expected results.
 */
#include <gtest/gtest.h>

#include <QTimeZone>
#include <optional>

#include "base/Error.h"
#include "base/LocaleConvert.h"
#include "signal/Lamps.h"

namespace orvanel {
namespace {

// Day first, month first and year first short date formats; comma and point decimals.
const QLocale kGerman("de_DE");
// The case tables below hold pointers to these locales, which therefore have to outlive every
// test.
const QLocale kAmerican("en_US");
const QLocale kChinese("zh_CN");

// A call that does not throw yields "no error", so a text accepted by mistake shows up as a failed
// comparison. Only Error is caught; another exception type escapes to the test framework.
std::string ErrorOf(auto&& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

TEST(ParseSignalValue, ReadsTheLocaleDecimalSeparator) {
    struct Case {
        const QLocale* locale;
        const char* text;
        double expected;
    };
    // The rows cover surrounding blanks and tabs, a leading plus, a missing leading zero and
    // exponents in either case.
    const Case cases[] = {
        {&kGerman, "0,375", 0.375},       {&kGerman, " -0,5 ", -0.5},
        {&kGerman, "1e-3", 0.001},        {&kGerman, "1,5E2", 150.0},
        {&kGerman, "+0,25", 0.25},        {&kGerman, "\t1\t", 1.0},
        {&kAmerican, "0.09375", 0.09375}, {&kAmerican, "-1", -1.0},
        {&kAmerican, ".5", 0.5},          {&kAmerican, "2.5e-1", 0.25},
        {&kChinese, "0.03125", 0.03125},  {&kChinese, " 0 ", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale->name().toStdString() + " '" + c.text + "'");
        // Exact equality is meant: the parser has to arrive at the same double as the compiler
        // does for the literal.
        EXPECT_EQ(ParseSignalValue(c.text, *c.locale), c.expected);
    }
}

TEST(ParseSignalValue, ReadsLongTexts) {
    const std::string zeros(200, '0');
    // The 5 is the 201st digit after the comma, hence 5e-201. Leading zeros must neither overflow
    // nor be cut off, and in the last check the one bad character behind 200 zeros must still be
    // found.
    EXPECT_EQ(ParseSignalValue(zeros + "," + zeros + "5", kGerman), 5e-201);
    EXPECT_EQ(ParseSignalValue("  " + zeros + "1  ", kAmerican), 1.0);
    EXPECT_THROW(ParseSignalValue(zeros + "x", kAmerican), Error);
}

TEST(ParseSignalValue, RefusesWhatIsNotANumber) {
    struct Case {
        const QLocale* locale;
        const char* text;
    };
    // Refused are the other locale's decimal separator, grouping marks, blank texts, values beyond
    // the range of a double, names such as "nan", hexadecimal, and unfinished or doubled parts.
    const Case cases[] = {
        {&kGerman, "0.375"},   {&kGerman, "1.000,5"}, {&kAmerican, "1,000.5"},
        {&kAmerican, "0,375"}, {&kAmerican, "abc"},   {&kAmerican, ""},
        {&kAmerican, "   "},   {&kAmerican, "1e999"}, {&kAmerican, "-1e999"},
        {&kAmerican, "nan"},   {&kAmerican, "inf"},   {&kAmerican, "Infinity"},
        {&kAmerican, "0x10"},  {&kAmerican, "1e"},    {&kAmerican, "+-1"},
        {&kAmerican, "1 5"},   {&kAmerican, "1.2.3"}, {&kAmerican, "."},
        {&kChinese, "0.5abc"}, {&kChinese, "--1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale->name().toStdString() + " '" + c.text + "'");
        // The message keeps the text as given, so three blanks appear as three blanks between the
        // quotes.
        EXPECT_EQ(ErrorOf([&] { ParseSignalValue(c.text, *c.locale); }),
                  std::string("'") + c.text + "' is not a valid floating point value");
    }
}

// Payload numbers are written with "." in every locale; a comma locale must still read them, and
// its own separator too. What is not a number stays refused.
TEST(ReadDecimal, ReadsThePointInEveryLocaleAndTheLocaleSeparator) {
    struct Case {
        const QLocale* locale;
        const char* text;
        std::optional<double> expected;
    };
    // Unlike ParseSignalValue, which refuses "0.375" in German, this reader takes the point there
    // as well. The tolerance goes one way only: "0,375" stays refused in American English. Mixing
    // both marks, as in "1.000,5", is an error rather than a grouped number.
    const Case cases[] = {
        {&kGerman, "0.0941", 0.0941},
        {&kGerman, "-0.5", -0.5},
        {&kGerman, "0,375", 0.375},
        {&kGerman, "1.5e2", 150.0},
        {&kAmerican, "0.09375", 0.09375},
        {&kChinese, " 0.25 ", 0.25},
        {&kGerman, "1.000,5", std::nullopt},
        {&kGerman, "1.2.3", std::nullopt},
        {&kGerman, "abc", std::nullopt},
        {&kAmerican, "0,375", std::nullopt},
        {&kGerman, ".", std::nullopt},
        {&kGerman, "nan", std::nullopt},
        // The payload's own form is read in place; these edges must come out as the rewriting
        // path gives them.
        {&kAmerican, "+0.5", 0.5},
        {&kAmerican, "-.5", -0.5},
        {&kAmerican, "-inf", std::nullopt},
        {&kGerman, "-infinity", std::nullopt},
        {&kAmerican, "+-1", std::nullopt},
        {&kAmerican, "1e", std::nullopt},
        {&kAmerican, "-", std::nullopt},
        {&kAmerican, "1e999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale->name().toStdString() + " '" + c.text + "'");
        // An empty optional marks a refused text, which no number, not even 0, could stand for
        // unambiguously.
        if (c.expected) {
            EXPECT_EQ(ReadDecimal(c.text, *c.locale), *c.expected);
        } else {
            EXPECT_EQ(ErrorOf([&] { ReadDecimal(c.text, *c.locale); }),
                      std::string("'") + c.text + "' is not a valid floating point value");
        }
    }
}

// The locale decides only the order of the parts: 7 June 2011 is "07.06.2011" in German and
// "06.07.2011" in American English. Four digits in front mean a year in every order tested.
// Seconds may be left out and count as 0, but hours and minutes are required.
TEST(ParseMarketTime, ReadsTheDateInTheLocaleOrder) {
    struct Case {
        const QLocale* locale;
        const char* text;
        // Year, month, day, hour, minute, second; nullopt when the text must be refused.
        std::optional<std::array<int, 6>> expected;
    };
    using A = std::array<int, 6>;
    // Named rather than temporary, because the table stores its address.
    const QLocale c = QLocale::c();
    // Two-digit years turn at 50: "49" is 2049 and "50" is 1950. The 29 February rows differ only
    // in whether the year is a leap year. Text after complete seconds, such as " GMT", is ignored,
    // yet a wrong separator or an out-of-range part refuses the whole text.
    const Case cases[] = {
        // Day first.
        {&kGerman, "07.06.2011 10:30", A{2011, 6, 7, 10, 30, 0}},
        {&kGerman, "7.6.11 9:05:59", A{2011, 6, 7, 9, 5, 59}},
        {&kGerman, "07.06.49 10:30", A{2049, 6, 7, 10, 30, 0}},
        {&kGerman, "07.06.50 10:30", A{1950, 6, 7, 10, 30, 0}},
        {&kGerman, "29.02.2012 23:59:59", A{2012, 2, 29, 23, 59, 59}},
        {&kGerman, "2011.06.07 10:30", A{2011, 6, 7, 10, 30, 0}},
        {&kGerman, "07.06.2011 10:30:15 GMT", A{2011, 6, 7, 10, 30, 15}},
        {&kGerman, "07.06.2011 10:30:", A{2011, 6, 7, 10, 30, 0}},
        {&kGerman, "29.02.2011 10:30", std::nullopt},
        {&kGerman, "07.13.2011 10:30", std::nullopt},
        {&kGerman, "07.06.2011", std::nullopt},
        {&kGerman, "07.06.2011 24:00", std::nullopt},
        {&kGerman, "07.06.2011 10:60", std::nullopt},
        {&kGerman, "07.06.2011 10:30:60", std::nullopt},
        {&kGerman, "07.06.2011 10", std::nullopt},
        {&kGerman, "07/06/2011 10:30", std::nullopt},
        {&kGerman, "07.06.2011T10:30", std::nullopt},
        {&kGerman, "07.06 10:30", std::nullopt},
        {&kGerman, "07.06.20111 10:30", std::nullopt},
        {&kGerman, "", std::nullopt},
        // Month first; a four-digit first part is still a year.
        {&kAmerican, "06.07.2011 10:30", A{2011, 6, 7, 10, 30, 0}},
        {&kAmerican, "2011.06.07 10:30", A{2011, 6, 7, 10, 30, 0}},
        {&kAmerican, "13.06.2011 10:30", std::nullopt},
        // Year first.
        {&kChinese, "2011.06.07 10:30", A{2011, 6, 7, 10, 30, 0}},
        {&kChinese, "11.06.07 10:30", A{2011, 6, 7, 10, 30, 0}},
        {&kChinese, "07.06.2011 10:30", std::nullopt},
        // The C locale's "d MMM yyyy" is day first.
        {&c, "15.12.2026 10:30:15", A{2026, 12, 15, 10, 30, 15}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.locale->name().toStdString() + " '" + k.text + "'");
        if (!k.expected) {
            EXPECT_EQ(ErrorOf([&] { ParseMarketTime(k.text, *k.locale); }),
                      std::string("'") + k.text + "' is not a valid date and time");
            // There is no expected value to unpack for a refused text, so the row ends here.
            continue;
        }
        const A& e = *k.expected;
        const QDateTime expected(QDate(e[0], e[1], e[2]), QTime(e[3], e[4], e[5]),
                                 QTimeZone::utc());
        const QDateTime parsed = ParseMarketTime(k.text, *k.locale);
        EXPECT_EQ(parsed, expected);
        // QDateTime compares points in time, so a local time could equal the expected one on a
        // machine running at UTC; the time specification is checked separately.
        EXPECT_EQ(parsed.timeSpec(), Qt::UTC);
    }
}

TEST(FormatGeneralFloat, GivesTheShortestTextWithFifteenDigits) {
    struct Case {
        const QLocale* locale;
        double value;
        const char* expected;
    };
    // 0.1 + 0.2 is slightly above 0.3 as a double, and fifteen digits round that away. Large
    // numbers get no grouping marks, fifteen digits still print in full, while 1e20 and 1e-5
    // switch to an exponent of at least two digits.
    const Case cases[] = {
        {&kAmerican, PerLampValue(25), "0.03125"},
        {&kAmerican, PerLampValue(40), "0.05"},
        {&kAmerican, PerLampValue(100), "0.125"},
        {&kAmerican, PerLampValue(1), "0.00125"},
        {&kGerman, PerLampValue(25), "0,03125"},
        {&kAmerican, 0.1 + 0.2, "0.3"},
        {&kAmerican, 0.0, "0"},
        {&kAmerican, -0.375, "-0.375"},
        {&kAmerican, 1234567.0, "1234567"},
        {&kGerman, 1234567.5, "1234567,5"},
        {&kAmerican, 1e-5, "1e-05"},
        {&kAmerican, 1e20, "1e+20"},
        {&kAmerican, 123456789012345.0, "123456789012345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FormatGeneralFloat(c.value, *c.locale), c.expected);
    }
}

TEST(FormatGeneralFloat, ShowsEverySliderPositionWithoutBinaryNoise) {
    // position × 0.01 × 0.125 is rarely the double nearest to its decimal value; fifteen
    // significant digits show the decimal the user expects (35 gives "0.04375").
    for (const QLocale* locale : {&kAmerican, &kGerman}) {
        const std::string point = locale->decimalPoint().toStdString();
        for (int position = 1; position <= 100; ++position) {
            // Each position is worth 125 units of 0.00001, so the expected digits come from
            // integers and carry no rounding of their own.
            std::string digits = std::to_string(position * 125);  // in units of 0.00001
            // Padding to six digits leaves five after the first is dropped: 35 gives 4375,
            // "004375", then "0.04375". The largest product, 12500, has five digits, so the pad
            // length stays positive.
            digits.insert(0, 6 - digits.size(), '0');
            std::string expected = "0" + point + digits.substr(1);
            // Position 100 gives "0.12500", cut to "0.125". Positions start at 1, so a nonzero
            // digit stops the loop before it reaches the decimal separator.
            while (expected.back() == '0') {
                expected.pop_back();
            }
            EXPECT_EQ(FormatGeneralFloat(PerLampValue(position), *locale), expected) << position;
        }
    }
}

// Two things vary besides the locale: whether a fetch has set the date separator, and whether the
// time is midnight. The flag changes only the marks between the date's parts, never their order or
// the time's layout.
TEST(FormatLogDateTime, PointsOnlyOnceAFetchHasSetThemAndWordMonthsAsNumbers) {
    struct Case {
        const char* locale;  // "C" is QLocale::c()
        QTime time;
        bool forced;  // a fetch has set the separator
        const char* expected;
    };
    // Day 15 cannot be a month, so a swapped day and month would be visible in the text.
    const QDate date(2026, 12, 15);
    // Midnight means exactly 0:00: one millisecond later the time is printed again, as "12:00:00
    // AM".
    const Case cases[] = {
        // The locale's own separator until a fetch, "." after; midnight drops the time.
        {"en_US", QTime(10, 30, 15), false, "12/15/26 10:30:15 AM"},
        {"en_US", QTime(10, 30, 15), true, "12.15.26 10:30:15 AM"},
        {"en_US", QTime(0, 0), true, "12.15.26"},
        {"en_US", QTime(0, 0, 0, 1), true, "12.15.26 12:00:00 AM"},
        {"de_DE", QTime(22, 5, 9), false, "15.12.26 22:05:09"},
        {"de_DE", QTime(0, 0), true, "15.12.26"},
        {"zh_CN", QTime(10, 30, 15), false, "2026/12/15 10:30:15"},
        {"zh_CN", QTime(10, 30, 15), true, "2026.12.15 10:30:15"},
        {"sv_SE", QTime(9, 52, 9), false, "2026-12-15 09:52:09"},
        {"sv_SE", QTime(9, 52, 9), true, "2026.12.15 09:52:09"},
        // A separator with a blank is one separator; literal text after the date stays.
        {"hu_HU", QTime(0, 0), false, "2026. 12. 15."},
        {"hu_HU", QTime(0, 0), true, "2026.12.15."},
        {"bg_BG", QTime(0, 0), true, "15.12.26 \xD0\xB3."},
        // Month names (C, C.UTF-8 and POSIX share "d MMM yyyy") become numbers in the format's
        // day/month/year order, before and after a fetch.
        {"C", QTime(9, 52, 9), false, "15.12.2026 09:52:09"},
        {"C", QTime(9, 52, 9), true, "15.12.2026 09:52:09"},
        {"C", QTime(0, 0), false, "15.12.2026"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.locale) + (k.forced ? " forced" : " own"));
        // The view compares characters; comparing the two pointers would depend on where the
        // literals are stored.
        const QLocale locale = std::string_view(k.locale) == "C"
                                   ? QLocale::c()
                                   : QLocale(QString::fromLatin1(k.locale));
        EXPECT_EQ(FormatLogDateTime(QDateTime(date, k.time), locale, k.forced), k.expected);
    }
    // A single-digit day and month in a word-month format.
    EXPECT_EQ(FormatLogDateTime(QDateTime(QDate(2027, 1, 5), QTime(0, 0)), QLocale::c(), false),
              "5.1.2027");
}

}  // namespace
}  // namespace orvanel
