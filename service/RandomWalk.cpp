#include "service/RandomWalk.h"

#include <chrono>
#include <cmath>
#include <map>

namespace orvanel::service {

namespace {

struct Profile {
    double price;
    double volatility;  // |log return| scale per one-second step
};

// Plausible levels and relative liveliness; a simulation only has to look like a market.
const std::map<std::string, Profile>& KnownProfiles() {
    static const std::map<std::string, Profile> profiles = {
        {"EURUSD", {1.0850, 1.0e-4}}, {"GBPUSD", {1.2650, 1.3e-4}}, {"USDJPY", {149.50, 1.2e-4}},
        {"USDCHF", {0.8850, 1.1e-4}}, {"AUDUSD", {0.6550, 1.4e-4}}, {"USDCAD", {1.3550, 0.9e-4}},
        {"NZDUSD", {0.6050, 1.5e-4}}, {"EURJPY", {162.20, 1.3e-4}},
    };
    return profiles;
}

std::uint64_t NameHash(const std::string& name) {
    // FNV-1a: stable across runs and platforms, unlike std::hash.
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : name) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

std::int64_t SystemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

RandomWalk::RandomWalk(std::vector<std::string> symbols, std::uint64_t seed, Clock clock)
    : symbols_(std::move(symbols)), clock_(clock ? std::move(clock) : Clock(SystemSeconds)) {
    for (const std::string& symbol : symbols_) {
        std::mt19937_64 generator(seed ^ NameHash(symbol));
        const auto known = KnownProfiles().find(symbol);
        if (known != KnownProfiles().end()) {
            start_.push_back(known->second.price);
            volatility_.push_back(known->second.volatility);
        } else {
            // Unknown symbols still get a level that suits their price digits.
            std::uniform_real_distribution<double> level(0.6, 1.6);
            std::uniform_real_distribution<double> lively(0.9e-4, 1.5e-4);
            const bool yen = symbol.find("JPY") != std::string::npos;
            start_.push_back(level(generator) * (yen ? 100.0 : 1.0));
            volatility_.push_back(lively(generator));
        }
        generators_.push_back(generator);
    }
}

std::vector<double> RandomWalk::InitialPrices() const {
    return start_;
}

std::optional<std::int64_t> RandomWalk::Advance(int tickMs, std::vector<double>& prices) {
    // Volatility is per second; a shorter tick moves less, so the walk looks alike at any rate.
    const double steps = tickMs / 1000.0;
    std::normal_distribution<double> normal(0.0, 1.0);
    for (size_t i = 0; i < symbols_.size(); ++i) {
        const double sigma = volatility_[i] * std::sqrt(steps);
        prices[i] *= std::exp(sigma * normal(generators_[i]) - sigma * sigma / 2);
    }
    return clock_();
}

}  // namespace orvanel::service
