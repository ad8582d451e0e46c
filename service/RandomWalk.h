#pragma once

#include <cstdint>
#include <functional>
#include <random>

#include "service/QuoteSource.h"

namespace orvanel::service {

// Simulated prices: a geometric Brownian motion per symbol, without drift, with a per-symbol
// volatility per step. Each symbol draws from its own generator seeded from the seed and the
// symbol's name, so adding a symbol leaves the paths of the others as they were.
class RandomWalk : public QuoteSource {
public:
    using Clock = std::function<std::int64_t()>;  // unix seconds

    // clock defaults to the system clock; quotes carry its time.
    RandomWalk(std::vector<std::string> symbols, std::uint64_t seed, Clock clock = {});

    const std::vector<std::string>& Symbols() const override { return symbols_; }
    std::vector<double> InitialPrices() const override;
    std::int64_t StartTime() const override { return clock_(); }
    double VolatilityHint(size_t i) const override { return volatility_[i]; }
    std::optional<std::int64_t> Advance(int tickMs, std::vector<double>& prices) override;

private:
    std::vector<std::string> symbols_;
    std::vector<double> start_;
    std::vector<double> volatility_;
    std::vector<std::mt19937_64> generators_;
    Clock clock_;
};

}  // namespace orvanel::service
