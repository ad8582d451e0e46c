#include "base/LocaleConvert.h"

#include <QTimeZone>
#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <vector>

#include "base/ControlEscape.h"
#include "base/Error.h"

namespace orvanel {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

[[noreturn]] void ThrowNotFloat(std::string_view text) {
    throw Error("'" + EscapeControls(text) + "' is not a valid floating point value");
}

[[noreturn]] void ThrowNotDateTime(std::string_view text) {
    throw Error("'" + EscapeControls(text) + "' is not a valid date and time");
}

// Rewrites a number written with the locale's decimal point into the form from_chars reads.
// Only digits, signs, the decimal point and an exponent mark pass, so grouping separators,
// "inf", "nan" and hexadecimal forms are refused before from_chars could accept them; from_chars
// then refuses signs in the wrong places. Returns the length written, 0 when refused.
// With alsoDot, "." is a decimal point too, besides the locale's own.
std::size_t ToPlainNumber(std::string_view text, std::string_view decimalPoint, bool alsoDot,
                          char* out) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            return 0;
        }
    }
    const bool singleByte = decimalPoint.size() == 1;
    std::size_t length = 0;
    while (!text.empty()) {
        if (singleByte ? text.front() == decimalPoint.front()
                       : !decimalPoint.empty() && text.starts_with(decimalPoint)) {
            out[length++] = '.';
            text.remove_prefix(decimalPoint.size());
            continue;
        }
        const char c = text.front();
        if (alsoDot && c == '.') {
            out[length++] = '.';
            text.remove_prefix(1);
            continue;
        }
        if (!IsDigit(c) && c != '-' && c != '+' && c != 'e' && c != 'E') {
            return 0;
        }
        out[length++] = c;
        text.remove_prefix(1);
    }
    return length;
}

// Reads a run of 1 to maxDigits digits at the front of text.
bool TakeNumber(std::string_view& text, int maxDigits, int& value, int& digits) {
    digits = 0;
    value = 0;
    while (!text.empty() && IsDigit(text.front())) {
        if (++digits > maxDigits) {
            return false;
        }
        value = value * 10 + (text.front() - '0');
        text.remove_prefix(1);
    }
    return digits > 0;
}

bool TakeChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

enum class DatePart { Day, Month, Year };

// The order of day, month and year in the locale's short date format, taken from where each
// first appears outside quoted literal text.
std::array<DatePart, 3> DateOrder(const QLocale& locale) {
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    qsizetype position[3] = {-1, -1, -1};
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted) {
            continue;
        }
        const int part = c == u'd' ? 0 : c == u'M' ? 1 : c == u'y' ? 2 : -1;
        if (part >= 0 && position[part] < 0) {
            position[part] = i;
        }
    }
    std::array<DatePart, 3> order = {DatePart::Day, DatePart::Month, DatePart::Year};
    // A part the format does not name goes last, keeping day, month, year among such parts.
    auto key = [&](DatePart p) {
        const qsizetype at = position[static_cast<int>(p)];
        return at < 0 ? format.size() + static_cast<int>(p) : at;
    };
    std::sort(order.begin(), order.end(), [&](DatePart a, DatePart b) { return key(a) < key(b); });
    return order;
}

// Removes the time-zone field "t" from a time format, with the blanks or brackets that only
// framed it: the log is written in local time and names no zone.
QString WithoutTimeZone(const QString& format) {
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'') {
            quoted = !quoted;
        }
        if (!quoted && c == u't') {
            continue;
        }
        out.append(c);
    }
    out.replace(QStringLiteral("()"), QString());
    out.replace(QStringLiteral("[]"), QString());
    while (out.contains(QStringLiteral("  "))) {
        out.replace(QStringLiteral("  "), QStringLiteral(" "));
    }
    return out.trimmed();
}

}  // namespace

std::string DecimalPointOf(const QLocale& locale) {
    const QString point = locale.decimalPoint();
    // The usual single ASCII separator needs no trip through the codec.
    if (point.size() == 1 && point.front().unicode() < 0x80) {
        return std::string(1, static_cast<char>(point.front().unicode()));
    }
    return point.toLocal8Bit().toStdString();
}

namespace {

// The form the payload writes ("-0.375", "1e-3") read in place: when "." is a decimal point
// here and the text is a plain number from_chars reads to its end, the result is the one the
// rewriting path below gives, without the copy. nullopt sends everything else that way.
std::optional<double> ReadPlainInPlace(std::string_view number) {
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
        if (!number.empty() && (number.front() == '-' || number.front() == '+')) {
            return std::nullopt;
        }
    }
    // from_chars also reads "inf", "nan" and "infinity", which are refused here.
    const std::size_t first = !number.empty() && number.front() == '-' ? 1 : 0;
    if (first >= number.size() || !(IsDigit(number[first]) || number[first] == '.')) {
        return std::nullopt;
    }
    double value = 0;
    const char* end = number.data() + number.size();
    const auto [ptr, ec] = std::from_chars(number.data(), end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

double ParseNumber(std::string_view text, std::string_view decimalPoint, bool alsoDot) {
    const std::string_view number = TrimBlanks(text);
    if (alsoDot || decimalPoint == ".") {
        if (const std::optional<double> value = ReadPlainInPlace(number)) {
            return *value;
        }
    }
    // The plain form is never longer than the text; signal values fit the buffer on the stack.
    char small[64];
    std::string large;
    char* plain = small;
    if (number.size() > sizeof small) {
        large.resize(number.size());
        plain = large.data();
    }
    const std::size_t length = ToPlainNumber(number, decimalPoint, alsoDot, plain);
    if (length == 0) {
        ThrowNotFloat(text);
    }
    double value = 0;
    const char* end = plain + length;
    const auto [ptr, ec] = std::from_chars(plain, end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end) {
        ThrowNotFloat(text);
    }
    return value;
}

}  // namespace

double ParseSignalValue(std::string_view text, std::string_view decimalPoint) {
    return ParseNumber(text, decimalPoint, false);
}

double ParseSignalValue(std::string_view text, const QLocale& locale) {
    return ParseNumber(text, DecimalPointOf(locale), false);
}

double ReadDecimal(std::string_view text, std::string_view decimalPoint) {
    return ParseNumber(text, decimalPoint, true);
}

double ReadDecimal(std::string_view text, const QLocale& locale) {
    return ParseNumber(text, DecimalPointOf(locale), true);
}

QDateTime ParseMarketTime(std::string_view text, const QLocale& locale) {
    std::string_view rest = text;
    while (!rest.empty() && IsBlank(rest.front())) {
        rest.remove_prefix(1);
    }
    int numbers[3] = {};
    int digits[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && !TakeChar(rest, '.')) {
            ThrowNotDateTime(text);
        }
        if (!TakeNumber(rest, 4, numbers[i], digits[i])) {
            ThrowNotDateTime(text);
        }
    }
    // A four-digit first part can only be a year, whatever order the locale prefers.
    const std::array<DatePart, 3> order =
        digits[0] == 4 ? std::array<DatePart, 3>{DatePart::Year, DatePart::Month, DatePart::Day}
                       : DateOrder(locale);
    int day = 0;
    int month = 0;
    int year = 0;
    for (int i = 0; i < 3; ++i) {
        switch (order[static_cast<std::size_t>(i)]) {
            case DatePart::Day:
                if (digits[i] > 2) {
                    ThrowNotDateTime(text);
                }
                day = numbers[i];
                break;
            case DatePart::Month:
                if (digits[i] > 2) {
                    ThrowNotDateTime(text);
                }
                month = numbers[i];
                break;
            case DatePart::Year:
                year = numbers[i];
                if (digits[i] <= 2) {
                    year += year < 50 ? 2000 : 1900;
                }
                break;
        }
    }
    if (!QDate::isValid(year, month, day)) {
        ThrowNotDateTime(text);
    }

    if (rest.empty() || !IsBlank(rest.front())) {
        ThrowNotDateTime(text);
    }
    while (!rest.empty() && IsBlank(rest.front())) {
        rest.remove_prefix(1);
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    int count = 0;
    if (!TakeNumber(rest, 2, hour, count) || !TakeChar(rest, ':') ||
        !TakeNumber(rest, 2, minute, count)) {
        ThrowNotDateTime(text);
    }
    if (!rest.empty() && rest.front() == ':' && rest.size() > 1 && IsDigit(rest[1])) {
        rest.remove_prefix(1);
        if (!TakeNumber(rest, 2, second, count)) {
            ThrowNotDateTime(text);
        }
    }
    if (!QTime::isValid(hour, minute, second)) {
        ThrowNotDateTime(text);
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::UTC);
#else
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
#endif
}

std::string FormatGeneralFloat(double value, const QLocale& locale) {
    // to_chars with a precision behaves as printf's "%.15g", which already drops trailing zeros,
    // but is unaffected by the C library's locale.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    std::string text(buffer, result.ptr);
    const std::string point = DecimalPointOf(locale);
    const std::size_t dot = text.find('.');
    if (dot != std::string::npos && point != ".") {
        text.replace(dot, 1, point);
    }
    return text;
}

namespace {

// A date format as runs of one field letter ("dd", "MMM", "yyyy") and of literal text (quotes
// kept), so the text between two fields can be told from the fields themselves.
struct FormatRun {
    QString text;
    bool field = false;
};

std::vector<FormatRun> SplitDateFormat(const QString& format) {
    std::vector<FormatRun> runs;
    bool quoted = false;
    for (const QChar c : format) {
        const bool field = !quoted && c != u'\'' && c.isLetter();
        if (c == u'\'') {
            quoted = !quoted;
        }
        if (runs.empty() || runs.back().field != field || (field && runs.back().text.back() != c)) {
            runs.push_back({QString(), field});
        }
        runs.back().text.append(c);
    }
    return runs;
}

bool IsDateField(const FormatRun& run) {
    if (!run.field) {
        return false;
    }
    const QChar letter = run.text.front();
    return letter == u'd' || letter == u'M' || letter == u'y';
}

// Formats such as the C locale's "d MMM yyyy" write the month as a word, which no reader of the
// log can take back as a date; they are written as numbers instead.
bool SpellsMonth(const std::vector<FormatRun>& runs) {
    return std::any_of(runs.begin(), runs.end(), [](const FormatRun& run) {
        return run.field && run.text.front() == u'M' && run.text.size() >= 3;
    });
}

// The literal text between two date fields of the format ("/", "-", ". ") becomes ".": the date
// separator is one setting for the whole date, so every place it stands changes together.
// Other literal text, such as a quoted suffix after the last field, stays.
QString WithPointSeparator(const std::vector<FormatRun>& runs) {
    std::optional<QString> separator;
    for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
        if (!runs[i].field && IsDateField(runs[i - 1]) && IsDateField(runs[i + 1])) {
            separator = runs[i].text;
            break;
        }
    }
    QString format;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const bool between =
            i > 0 && i + 1 < runs.size() && IsDateField(runs[i - 1]) && IsDateField(runs[i + 1]);
        format += between && runs[i].text == separator ? QStringLiteral(".") : runs[i].text;
    }
    return format;
}

}  // namespace

std::string FormatLogDateTime(const QDateTime& when, const QLocale& locale, bool separatorForced) {
    const std::vector<FormatRun> runs = SplitDateFormat(locale.dateFormat(QLocale::ShortFormat));
    QString dateFormat;
    if (SpellsMonth(runs)) {
        for (const DatePart part : DateOrder(locale)) {
            if (!dateFormat.isEmpty()) {
                dateFormat += u'.';
            }
            dateFormat += part == DatePart::Day     ? QStringLiteral("d")
                          : part == DatePart::Month ? QStringLiteral("M")
                                                    : QStringLiteral("yyyy");
        }
    } else if (separatorForced) {
        dateFormat = WithPointSeparator(runs);
    } else {
        dateFormat = locale.dateFormat(QLocale::ShortFormat);
    }
    QString text = locale.toString(when.date(), dateFormat);
    if (when.time() != QTime(0, 0)) {
        text += u' ';
        text +=
            locale.toString(when.time(), WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
    }
    return text.toLocal8Bit().toStdString();
}

std::optional<int> ParseWholeNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

int ParseIntegerText(const std::string& text) {
    std::string_view digits(text);
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) {
        digits.remove_prefix(1);
    }
    const std::optional<int> value = ParseWholeNumber(digits);
    if (!value) {
        throw Error("'" + text + "' is not a valid integer value");
    }
    return *value;
}

}  // namespace orvanel
