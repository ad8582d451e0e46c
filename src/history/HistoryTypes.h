#pragma once

#include <QMetaType>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanel {

// The most records of one poll the store keeps; the rest of a larger poll is not stored.
inline constexpr std::size_t kMaxHistoryPollRecords = 1000;

// One record of an accepted poll, as its fields arrived: the full "Symbol" value, the market
// time text, the signal and price texts. The store converts the numbers itself, so it needs
// nothing of how the caller keeps its records.
struct HistoryRecordInput {
    std::string symbol;
    std::string time;
    std::string signal;
    std::string price;
};

// The order an alarm step prompted for; Clear is the user's "Clear", which ended every unit of
// its ledger row.
enum class HistoryOrderType : int { Buy = 0, Sell = 1, Close = 2, Clear = 3 };

// One step of the position ledger: the full symbol value, the order prompted, the count after
// the step, and the price and market time texts the prompt showed. row is the ledger row the
// step moved (the record's place in the reply); side is the units' direction, Buy for long and
// Sell for short: the unit opened or the unit closed. A step without them (-1, empty) is paired
// by its count, as steps stored before they were kept.
struct HistoryAlarmInput {
    std::string symbol;
    HistoryOrderType type = HistoryOrderType::Buy;
    int count = 0;
    std::string price;
    std::string time;
    int row = -1;
    std::optional<HistoryOrderType> side{};
};

// Samples older than this many days are folded into one row per symbol and kHistoryBucketMs.
inline constexpr int kHistoryFullResolutionDays = 7;
inline constexpr std::int64_t kHistoryBucketMs = 5 * 60 * 1000;

// One stored record. signal and price are empty where the text did not convert; such a
// sample is drawn as a gap. A row that stands for several (a compacted one, or a span's bucket)
// holds the last of their values, the time of its bucket, and the lowest and highest signal
// among them; a row of one poll has no lowest and highest.
struct HistorySample {
    std::int64_t pollMs = 0;  // poll time, milliseconds since the epoch (UTC)
    std::string marketTime;   // as received
    std::optional<double> signal;
    std::optional<double> price;
    std::optional<double> signalMin{};
    std::optional<double> signalMax{};
    // How many decimals the price's text had (110.500 has 3, though the number reads 110.5);
    // empty where the price did not convert or the row was stored before this was kept.
    std::optional<int> priceDecimals{};
};

struct HistoryAlarmMark {
    std::int64_t pollMs = 0;
    HistoryOrderType type = HistoryOrderType::Buy;
    int count = 0;
    std::optional<double> price;
    std::string marketTime;
    // As HistorySample::priceDecimals.
    std::optional<int> priceDecimals{};
    // As HistoryAlarmInput's; -1 and empty for a step stored before they were kept.
    int row = -1;
    std::optional<HistoryOrderType> side{};
};

// What the page asks for: one symbol between two poll times, both included. With bucketMs, the
// span's rows come folded into one sample per bucket of that many milliseconds (its newest
// values, its poll time, the lowest and highest signal in it), so a long span costs as much as a
// short one; 0 gives every stored row.
struct HistoryQuery {
    std::string symbol;
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
    std::int64_t bucketMs = 0;
};

// The answer to a HistoryQuery. When a sample lies before fromMs it is the last one before the
// span, so a value that has held since earlier is still drawn from the left edge.
struct HistorySpanData {
    HistoryQuery query;
    std::vector<HistorySample> samples;
    std::vector<HistoryAlarmMark> alarms;
    // The newest poll the store has seen (0 when none): the last sample holds until then.
    std::int64_t lastPollMs = 0;
    // Why nothing could be read; empty on success.
    std::string error;
};

// One export to a CSV file: one symbol or, with symbol empty, every symbol.
struct HistoryExportRequest {
    std::string path;
    std::optional<std::string> symbol;
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
};

struct HistoryExportResult {
    HistoryExportRequest request;
    std::int64_t rows = 0;
    // Empty on success, otherwise a message naming the file and the reason.
    std::string error;
};

}  // namespace orvanel

Q_DECLARE_METATYPE(orvanel::HistorySpanData)
Q_DECLARE_METATYPE(std::vector<orvanel::HistorySpanData>)
Q_DECLARE_METATYPE(orvanel::HistoryExportResult)
