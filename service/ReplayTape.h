#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/QuoteSource.h"

namespace orvanel::service {

// A quote time in milliseconds since the Unix epoch (GMT): ISO-8601 ("2026-12-15T10:30:15Z",
// a blank instead of "T", optional fraction, "Z" or an offset such as "+08:00"), the record form
// "2026.12.15 10:30:15", or Unix seconds ("1797330615", optionally with a fraction). Seconds may
// be left out of the two calendar forms. Nothing when the text is none of these.
std::optional<std::int64_t> ParseQuoteTime(std::string_view text);

// Recorded quotes played back at a multiple of real time, from the start again at the end.
// Each pass after the first is shifted forward by the length of the tape plus a second, so the
// market time keeps advancing across the loop and clients never see it jump back.
class ReplayTape : public QuoteSource {
public:
    struct Quote {
        std::int64_t timeMs;
        size_t symbol;
        double price;
    };

    // Reads "timestamp,symbol,price" lines. A first line that is not a quote is a header;
    // blank lines are ignored; any other line that is not a quote is skipped and counted.
    // With wantedSymbols empty every symbol of the file is served in order of first appearance;
    // otherwise only those, and each must have quotes. Throws Error when the file cannot be read
    // or holds no usable quote.
    static ReplayTape Load(const std::string& path, const std::vector<std::string>& wantedSymbols,
                           double speed);
    // Same, from the text of a file; name is used in messages.
    static ReplayTape Parse(std::string_view text, const std::string& name,
                            const std::vector<std::string>& wantedSymbols, double speed);

    const std::vector<std::string>& Symbols() const override { return symbols_; }
    std::vector<double> InitialPrices() const override;
    std::int64_t StartTime() const override;
    double VolatilityHint(size_t) const override { return 0.0; }
    std::optional<std::int64_t> Advance(int tickMs, std::vector<double>& prices) override;

    int SkippedLines() const { return skipped_; }
    size_t QuoteCount() const { return quotes_.size(); }

private:
    std::vector<std::string> symbols_;
    std::vector<Quote> quotes_;  // sorted by time
    double speed_ = 1.0;
    int skipped_ = 0;
    size_t cursor_ = 0;
    double clockMs_ = 0;             // position on the tape
    std::int64_t loopOffsetMs_ = 0;  // added to the tape's times from the second pass on
};

}  // namespace orvanel::service
