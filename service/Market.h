#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/QuoteSource.h"
#include "service/TrendIndicator.h"

namespace orvanel::service {

// Prices, signals and the market clock of all served symbols. Only the ticker thread touches
// it; requests read the payload text it produced, never the market itself.
class Market {
public:
    // warmupTicks steps are run at once so the first payload already carries trends.
    Market(std::unique_ptr<QuoteSource> source, int tickMs, int warmupTicks);

    // One step of the source. The market time moves to the newest quote's time, but always at
    // least a second past the previous one when anything was quoted: the client treats a
    // repeated first-record time as a stale mirror.
    void Tick();

    // One record per symbol, e.g.
    // "(Symbol=EURUSD,Signal=0.3750,Price=1.08421,Time=2026.12.15 10:30:15,Digits=5)".
    std::string Payload() const;

    std::int64_t MarketTime() const { return marketTime_; }
    const std::vector<std::string>& Symbols() const { return source_->Symbols(); }

private:
    std::unique_ptr<QuoteSource> source_;
    int tickMs_;
    std::vector<double> prices_;
    std::vector<TrendIndicator> indicators_;
    std::vector<int> digits_;
    std::int64_t marketTime_ = 0;
};

// Digits a symbol's price is quoted with: 3 for yen pairs, 5 otherwise.
int PriceDigits(const std::string& symbol);

// "yyyy.MM.dd HH:mm:ss" of a Unix time, GMT.
std::string FormatMarketTime(std::int64_t unixSeconds);

// A number with exactly the given decimals, independent of the process locale.
std::string FormatFixed(double value, int decimals);

}  // namespace orvanel::service
