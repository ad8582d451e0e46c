#pragma once

namespace orvanel::service {

// The signal of one symbol: a trend measure squeezed into [-1, 1].
//
//   r      = ln(price / previous price)                  one return per tick
//   fast   = EMA over 30 ticks of the price
//   slow   = EMA over 90 ticks of the price
//   vol    = EMA over 60 ticks of |r|, at least 1e-6
//   signal = tanh((fast - slow) / (5 * vol * price)), rounded to 4 decimals
//
// Dividing by the recent typical move makes the value comparable across symbols and calm or
// busy markets. With these lengths and the factor 5 a plain random walk spreads over the whole
// range (median |signal| about 0.4) and moves about 0.15 between two polls 15 ticks apart,
// instead of sitting at the ends or flickering.
class TrendIndicator {
public:
    // volatilityHint: the expected |r| per tick, so the first values are already meaningful;
    // 0 when unknown.
    TrendIndicator(double price, double volatilityHint);

    void Update(double price);
    // Rounded to 4 decimals, never -0.
    double Signal() const;

private:
    double price_;
    double fast_;
    double slow_;
    double volatility_;
};

}  // namespace orvanel::service
