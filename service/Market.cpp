/*
 * Steps a QuoteSource, feeds the resulting prices into each symbol's trend indicator, and renders
 * the outcome as the text clients read. One index means the same symbol in the source's list,
 * prices_, indicators_ and digits_, so all four must keep one order. The constructor runs the
 * warm-up steps, Tick does one more such step, and Payload formats the state they left without
 * changing it.
 */
#include "service/Market.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>

namespace orvanel::service {

// source_ must stay declared before prices_, whose initializer already calls through it.
Market::Market(std::unique_ptr<QuoteSource> source, int tickMs, int warmupTicks)
    : source_(std::move(source)), tickMs_(tickMs), prices_(source_->InitialPrices()) {
    for (size_t i = 0; i < prices_.size(); ++i) {
        indicators_.emplace_back(prices_[i], source_->VolatilityHint(i));
        digits_.push_back(PriceDigits(source_->Symbols()[i]));
    }
    std::optional<std::int64_t> latest;
    for (int i = 0; i < warmupTicks; ++i) {
        if (const auto time = source_->Advance(tickMs_, prices_)) {
            // A step that quotes nothing keeps the earlier time; StartTime serves only when no
            // warm-up step quoted.
            latest = time;
        }
        for (size_t s = 0; s < prices_.size(); ++s) {
            indicators_[s].Update(prices_[s]);
        }
    }
    marketTime_ = latest ? *latest : source_->StartTime();
}

void Market::Tick() {
    const auto time = source_->Advance(tickMs_, prices_);
    for (size_t s = 0; s < prices_.size(); ++s) {
        indicators_[s].Update(prices_[s]);
    }
    if (time) {
        // With the clock at 100, a quote timed 100 or 90 gives 101, while one timed 105 gives 105.
        marketTime_ = std::max(*time, marketTime_ + 1);
    }
}

std::string Market::Payload() const {
    const std::string time = FormatMarketTime(marketTime_);
    std::string payload;
    payload.reserve(prices_.size() * 96);
    for (size_t s = 0; s < prices_.size(); ++s) {
        payload += "(Symbol=";
        payload += source_->Symbols()[s];
        payload += ",Signal=";
        payload += FormatFixed(indicators_[s].Signal(), 4);
        payload += ",Price=";
        payload += FormatFixed(prices_[s], digits_[s]);
        // Time is never last: the client reads it up to the next ",".
        payload += ",Time=";
        payload += time;
        payload += ",Digits=";
        payload += std::to_string(digits_[s]);
        payload += ')';
    }
    return payload;
}

int PriceDigits(const std::string& symbol) {
    return symbol.find("JPY") != std::string::npos ? 3 : 5;
}

std::string FormatMarketTime(std::int64_t unixSeconds) {
    const std::chrono::sys_seconds when{std::chrono::seconds(unixSeconds)};
    // Floor, not truncation: a time before 1970 still falls on its own day and leaves a
    // non-negative clock part.
    const auto day = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss clock{when - day};
    char text[40];
    // Integers only: printf's locale dependence concerns the decimal point, which is not used.
    std::snprintf(text, sizeof text, "%04d.%02u.%02u %02ld:%02ld:%02ld", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), long(clock.hours().count()),
                  long(clock.minutes().count()), long(clock.seconds().count()));
    return text;
}

std::string FormatFixed(double value, int decimals) {
    char text[64];
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(text, end) : std::string("0");
}

}  // namespace orvanel::service
