/*
 * Turns a text of "timestamp,symbol,price" lines into a tape of quotes sorted by time and plays it
 * in an endless loop. Load reads the file and Parse builds the tape, refusing one without quotes
 * or with a symbol that has none; the playing methods rely on both. Advance moves a tape clock by
 * the tick times the speed, with cursor_ at the next quote to play. At each wrap loopOffsetMs_
 * grows by one period, so reported times go on rising while the tape repeats.
 */
#include "service/ReplayTape.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "base/Error.h"
#include "service/ServiceOptions.h"

namespace orvanel::service {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last and makes January and February
    // part of the year before.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too, so that yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March, which is 0; the 153/5 term gives the days in the
    // months before.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 2000-03-01, era is 5 and doe is 0, giving 730485 - 719468 = 11017.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned DaysInMonth(int year, unsigned month) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // month must be 1 to 12, as it indexes the table; ParseCalendar tests that first.
    return month == 2 && leap ? 29 : days[month - 1];
}

// Reads exactly count digits at pos.
bool Digits(std::string_view text, size_t& pos, size_t count, int& value) {
    if (pos + count > text.size()) {
        return false;
    }
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    // pos moves only on success, but value may already hold part of a number after a failure.
    pos += count;
    return true;
}

// Steps over c only when it is there, so callers can use it for required and for optional
// characters.
bool Expect(std::string_view text, size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// Milliseconds of a fraction ".123456" at pos (none is fine).
bool Fraction(std::string_view text, size_t& pos, int& millis) {
    millis = 0;
    if (!Expect(text, pos, '.')) {
        return true;
    }
    int scale = 100;
    const size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        millis += (text[pos] - '0') * scale;
        // scale goes 100, 10, 1, 0: ".5" gives 500, and digits past the third are read but add
        // nothing, so ".123456" gives 123.
        scale /= 10;
        ++pos;
    }
    // A point without digits after it is refused.
    return pos > start;
}

std::optional<std::int64_t> ParseUnixSeconds(std::string_view text) {
    std::int64_t seconds = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
    // Negative seconds are refused, so only the calendar form can name a time before 1970. The
    // upper limit also keeps the later multiplication by 1000 within range.
    if (ec != std::errc() || seconds < 0 || seconds > 253402300799) {  // up to year 9999
        return std::nullopt;
    }
    size_t pos = static_cast<size_t>(ptr - text.data());
    int millis = 0;
    // Whatever follows the whole seconds must be a fraction reaching the end: "1700000000.25"
    // gives 1700000000250.
    if (!Fraction(text, pos, millis) || pos != text.size()) {
        return std::nullopt;
    }
    return seconds * 1000 + millis;
}

std::optional<std::int64_t> ParseCalendar(std::string_view text) {
    size_t pos = 0;
    int year, month, day, hour, minute, second = 0, millis = 0;
    if (!Digits(text, pos, 4, year)) {
        return std::nullopt;
    }
    // The first separator must come again after the month, so "2026-12.15" is refused.
    const char dateSeparator = pos < text.size() ? text[pos] : '\0';
    if (dateSeparator != '-' && dateSeparator != '.') {
        return std::nullopt;
    }
    ++pos;
    if (!Digits(text, pos, 2, month) || !Expect(text, pos, dateSeparator) ||
        !Digits(text, pos, 2, day)) {
        return std::nullopt;
    }
    // Only the dashed form may use 'T' or carry a zone; a dotted time is taken as GMT.
    const bool iso = dateSeparator == '-';
    if (!Expect(text, pos, ' ') && !(iso && Expect(text, pos, 'T'))) {
        return std::nullopt;
    }
    if (!Digits(text, pos, 2, hour) || !Expect(text, pos, ':') || !Digits(text, pos, 2, minute)) {
        return std::nullopt;
    }
    // Seconds may be missing, but a fraction is accepted only after them.
    if (Expect(text, pos, ':') && (!Digits(text, pos, 2, second) || !Fraction(text, pos, millis))) {
        return std::nullopt;
    }
    int offsetMinutes = 0;
    if (iso && pos < text.size()) {
        if (text[pos] == 'Z') {
            ++pos;
        } else if (text[pos] == '+' || text[pos] == '-') {
            const int sign = text[pos] == '-' ? -1 : 1;
            ++pos;
            int offsetHours, offsetMins;
            if (!Digits(text, pos, 2, offsetHours)) {
                return std::nullopt;
            }
            // The result is ignored on purpose: "+02:00" and "+0200" both pass.
            Expect(text, pos, ':');
            if (!Digits(text, pos, 2, offsetMins) || offsetHours > 23 || offsetMins > 59) {
                return std::nullopt;
            }
            offsetMinutes = sign * (offsetHours * 60 + offsetMins);
        }
    }
    // Ranges are checked once the whole text is read. The month tests must stand before
    // DaysInMonth, and second 60 is refused.
    if (pos != text.size() || month < 1 || month > 12 || day < 1 ||
        static_cast<unsigned>(day) > DaysInMonth(year, static_cast<unsigned>(month)) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    const std::int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The offset is subtracted to reach GMT: 12:00+02:00 becomes 10:00.
    const std::int64_t seconds =
        days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    return seconds * 1000 + millis;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    // Dropping '\r' at the end lets files with CRLF line ends parse like others.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

struct ParsedLine {
    std::int64_t timeMs;
    std::string symbol;
    double price;
};

std::optional<ParsedLine> ParseLine(std::string_view line) {
    const size_t first = line.find(',');
    // Stays npos when there is no first comma, so the next test covers both; a third comma is
    // refused as well.
    const size_t second = first == std::string_view::npos ? first : line.find(',', first + 1);
    if (second == std::string_view::npos || line.find(',', second + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const auto time = ParseQuoteTime(Trim(line.substr(0, first)));
    const std::string symbol(Trim(line.substr(first + 1, second - first - 1)));
    const std::string_view priceText = Trim(line.substr(second + 1));
    double price = 0;
    const auto [ptr, ec] =
        std::from_chars(priceText.data(), priceText.data() + priceText.size(), price);
    // The number must fill its field, so "1.08x" fails. from_chars also accepts "inf" and "nan",
    // which isfinite turns away, and a price must be above 0 as QuoteSource promises.
    if (!time || !IsPlainSymbol(symbol) || priceText.empty() || ec != std::errc() ||
        ptr != priceText.data() + priceText.size() || !std::isfinite(price) || price <= 0) {
        return std::nullopt;
    }
    return ParsedLine{*time, symbol, price};
}

}  // namespace

std::optional<std::int64_t> ParseQuoteTime(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // The colon decides: "1700.5" has a point at the same place as "2026.12.15 10:30" but is Unix
    // seconds with a fraction.
    if (text.size() >= 5 && (text[4] == '-' || text[4] == '.') && text.find(':') != text.npos) {
        return ParseCalendar(text);
    }
    return ParseUnixSeconds(text);
}

ReplayTape ReplayTape::Load(const std::string& path, const std::vector<std::string>& wantedSymbols,
                            double speed) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw Error("cannot open replay file " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        throw Error("cannot read replay file " + path);
    }
    return Parse(text.str(), path, wantedSymbols, speed);
}

ReplayTape ReplayTape::Parse(std::string_view text, const std::string& name,
                             const std::vector<std::string>& wantedSymbols, double speed) {
    ReplayTape tape;
    tape.speed_ = speed;
    std::map<std::string, size_t> index;
    for (const std::string& symbol : wantedSymbols) {
        index.emplace(symbol, tape.symbols_.size());
        tape.symbols_.push_back(symbol);
    }
    size_t start = 0;
    for (int lineNumber = 1; start < text.size(); ++lineNumber) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) {
            continue;
        }
        const auto parsed = ParseLine(line);
        if (!parsed) {
            // An unreadable first line is taken for a header and not counted; empty lines are not
            // counted either.
            if (lineNumber > 1) {
                ++tape.skipped_;
            }
            continue;
        }
        auto found = index.find(parsed->symbol);
        if (found == index.end()) {
            // With a wanted list, other symbols are passed over without counting as skipped.
            // Without one, symbols are served in the order they first appear in the file.
            if (!wantedSymbols.empty()) {
                continue;
            }
            found = index.emplace(parsed->symbol, tape.symbols_.size()).first;
            tape.symbols_.push_back(parsed->symbol);
        }
        tape.quotes_.push_back({parsed->timeMs, found->second, parsed->price});
    }
    if (tape.quotes_.empty()) {
        throw Error("replay file " + name +
                    " holds no usable quote (lines timestamp,symbol,price)");
    }
    std::vector<bool> quoted(tape.symbols_.size(), false);
    for (const Quote& quote : tape.quotes_) {
        quoted[quote.symbol] = true;
    }
    // A symbol without a quote would keep the 0.0 that InitialPrices starts from, so it is refused
    // here.
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (!quoted[i]) {
            throw Error("replay file " + name + " has no quote for " + tape.symbols_[i]);
        }
    }
    // Stable, so among quotes of one symbol with the same time the later line still wins.
    std::stable_sort(tape.quotes_.begin(), tape.quotes_.end(),
                     [](const Quote& a, const Quote& b) { return a.timeMs < b.timeMs; });
    tape.clockMs_ = static_cast<double>(tape.quotes_.front().timeMs);
    return tape;
}

std::vector<double> ReplayTape::InitialPrices() const {
    // A symbol first quoted later in the tape shows that first quote until then.
    std::vector<double> prices(symbols_.size(), 0.0);
    // Walks backwards, so the earliest quote of each symbol is written last and stays.
    for (auto it = quotes_.rbegin(); it != quotes_.rend(); ++it) {
        prices[it->symbol] = it->price;
    }
    return prices;
}

std::int64_t ReplayTape::StartTime() const {
    const std::int64_t ms = quotes_.front().timeMs;
    // Rounds down for negative times as well: -1500 ms gives -2 and -1000 ms gives -1.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

std::optional<std::int64_t> ReplayTape::Advance(int tickMs, std::vector<double>& prices) {
    const std::int64_t first = quotes_.front().timeMs;
    // The extra 1000 ms separate the last quote from the first one of the next round: quotes at 0
    // and 5000 ms give a period of 6000.
    const std::int64_t period = quotes_.back().timeMs - first + 1000;
    // Tape time, not real time: a 250 ms tick at speed 4 moves the clock by 1000 ms.
    double target = clockMs_ + tickMs * speed_;
    std::optional<std::int64_t> newestMs;
    // At most one wrap per tick: a huge speed replays the tape once per tick, not unboundedly.
    for (bool wrapped = false;; wrapped = true) {
        // Plays everything due, so of several quotes for one symbol within a tick the last one
        // remains.
        while (cursor_ < quotes_.size() && quotes_[cursor_].timeMs <= target) {
            const Quote& quote = quotes_[cursor_++];
            prices[quote.symbol] = quote.price;
            newestMs = quote.timeMs + loopOffsetMs_;
        }
        // Wrapping needs both: all quotes played, and the extra second after the last one over.
        if (cursor_ < quotes_.size() || target < static_cast<double>(first + period)) {
            break;
        }
        if (wrapped) {
            // Stops at the last millisecond of the round, leaving the next wrap to a later tick.
            // With quotes at 0 and 5000 ms, a move of 20000 from 0 wraps once to 14000, plays the
            // tape again and ends at 5999, reporting 11 s.
            target = static_cast<double>(first + period - 1);
            break;
        }
        cursor_ = 0;
        target -= static_cast<double>(period);
        loopOffsetMs_ += period;
    }
    clockMs_ = target;
    // Nothing was due: prices are untouched, though the clock has moved on.
    if (!newestMs) {
        return std::nullopt;
    }
    // Floor, also for times before 1970.
    return *newestMs >= 0 ? *newestMs / 1000 : -((-*newestMs + 999) / 1000);
}

}  // namespace orvanel::service
