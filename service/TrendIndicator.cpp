#include "service/TrendIndicator.h"

#include <algorithm>
#include <cmath>

namespace orvanel::service {

namespace {

constexpr double kFastAlpha = 2.0 / (30 + 1);
constexpr double kSlowAlpha = 2.0 / (90 + 1);
constexpr double kVolatilityAlpha = 2.0 / (60 + 1);
// Flat quotes (a replayed quiet market) drive the volatility towards 0; the floor keeps the
// quotient finite and the signal near 0 there.
constexpr double kVolatilityFloor = 1e-6;
constexpr double kScale = 5.0;

}  // namespace

TrendIndicator::TrendIndicator(double price, double volatilityHint)
    : price_(price), fast_(price), slow_(price), volatility_(volatilityHint) {}

void TrendIndicator::Update(double price) {
    const double r = std::log(price / price_);
    price_ = price;
    fast_ += kFastAlpha * (price - fast_);
    slow_ += kSlowAlpha * (price - slow_);
    volatility_ += kVolatilityAlpha * (std::fabs(r) - volatility_);
}

double TrendIndicator::Signal() const {
    const double scale = kScale * std::max(volatility_, kVolatilityFloor) * price_;
    const double value = std::tanh((fast_ - slow_) / scale);
    const double rounded = std::round(value * 10000.0) / 10000.0;
    return rounded == 0.0 ? 0.0 : rounded;
}

}  // namespace orvanel::service
