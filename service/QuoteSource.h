#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanel::service {

// Where the prices of the served symbols come from, one step per tick of the service.
class QuoteSource {
public:
    virtual ~QuoteSource() = default;

    virtual const std::vector<std::string>& Symbols() const = 0;
    // Prices before the first step, one per symbol, all above 0.
    virtual std::vector<double> InitialPrices() const = 0;
    // Market time (unix seconds, GMT) before the first step.
    virtual std::int64_t StartTime() const = 0;
    // Expected |log return| per step of symbol i; 0 when unknown.
    virtual double VolatilityHint(size_t i) const = 0;
    // Moves on by tickMs of real time and writes the current prices. Returns the market time
    // (unix seconds, GMT) of the newest quote when any price was quoted, nothing otherwise.
    virtual std::optional<std::int64_t> Advance(int tickMs, std::vector<double>& prices) = 0;
};

}  // namespace orvanel::service
