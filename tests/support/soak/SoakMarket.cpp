/*
 * Walks a set of integer signals at random and turns each state into one payload text. The
 * constructor fixes the symbol names and the largest step; Next moves the signals, advances the
 * minute and keeps the text it returns, while Older derives a contradicting text from the same
 * state without changing it. Signals stay whole ten-thousandths until FixedUnits prints them, so
 * equal seeds and arguments give equal texts.
 */
#include "SoakMarket.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvanel::soak {

namespace {

// Written by hand: the process's C locale may use a decimal comma, the payload never does.
std::string FixedUnits(int units) {
    // The sign is set apart because integer division would lose it: -50 units give 0 whole and the
    // fraction "0050", hence "-0.0050".
    const int magnitude = std::abs(units);
    std::string fraction = std::to_string(magnitude % 10000);
    fraction.insert(0, 4 - fraction.size(), '0');
    return (units < 0 ? "-" : "") + std::to_string(magnitude / 10000) + "." + fraction;
}

std::string TwoDigits(int value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

}  // namespace

SoakMarket::SoakMarket(std::uint32_t seed, int symbols, double maxStep)
    : random_(seed), maxUnits_(static_cast<int>(std::floor(maxStep * 10000.0))) {
    static const char* const names[] = {"EURUSD", "GBPUSD", "USDJPY", "USDCHF",
                                        "AUDUSD", "USDCAD", "NZDUSD", "EURJPY"};
    for (int i = 0; i < symbols; ++i) {
        std::string name = names[i % 8];
        // Symbol 8 starts over at "EURUSD" and becomes "EURU08".
        if (i >= 8) {
            // Further symbols stay distinct in their first six characters too.
            name = name.substr(0, 4) + TwoDigits(i % 100);
        }
        symbols_.push_back(name);
    }
    signals_.assign(static_cast<std::size_t>(symbols), 0);
}

std::string SoakMarket::Next() {
    // The odd span makes both ends reachable: with 500 units the remainder is 0 ... 1000, the step
    // -500 ... 500. A limit of 0 units gives span 1 and freezes the signals.
    const std::uint32_t span = static_cast<std::uint32_t>(2 * maxUnits_ + 1);
    for (int& signal : signals_) {
        const int step = static_cast<int>(random_() % span) - maxUnits_;
        signal = std::clamp(signal + step, -10000, 10000);
    }
    ++minutes_;
    last_ = Payload(signals_, minutes_);
    return last_;
}

std::string SoakMarket::Older() const {
    std::vector<int> flipped = signals_;
    for (int& signal : flipped) {
        // A signal of exactly 0 goes to 9000, so no entry stays at zero.
        signal = signal > 0 ? -9000 : 9000;
    }
    return Payload(flipped, minutes_ - 5);
}

std::string SoakMarket::TimeText(int minutes) {
    // Day 0 is 2026.01.05; a soak of 10,000 replies stays within January and February.
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Counted from 2026.01.01 so that the few minutes before day 0 that Older uses stay positive.
    const int total = std::max(0, minutes + 4 * 24 * 60);
    int day = total / (24 * 60);
    int month = 0;
    int year = 2026;
    // The day counts from 0, so day 31 leaves January and becomes February 1.
    while (day >= monthDays[month]) {
        day -= monthDays[month];
        if (++month == 12) {
            month = 0;
            ++year;
        }
    }
    const int inDay = total % (24 * 60);
    return std::to_string(year) + "." + TwoDigits(month + 1) + "." + TwoDigits(day + 1) + " " +
           TwoDigits(inDay / 60) + ":" + TwoDigits(inDay % 60) + ":00";
}

std::string SoakMarket::Payload(const std::vector<int>& levels, int minutes) const {
    const std::string time = TimeText(minutes);
    std::string payload;
    payload.reserve(levels.size() * 80);
    for (std::size_t s = 0; s < levels.size(); ++s) {
        const bool yen = symbols_[s].find("JPY") != std::string::npos;
        payload += "(Symbol=" + symbols_[s] + ",Signal=" + FixedUnits(levels[s]) +
                   ",Price=" + (yen ? "151.234" : "1.08421") + ",Time=" + time +
                   ",Digits=" + (yen ? "3" : "5") + ")";
    }
    return payload;
}

}  // namespace orvanel::soak
