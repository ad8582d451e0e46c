// The processing path of one poll as the client runs it: cut the payload into records, update
// the symbol list, read the selected record for the display, and run one alarm pass.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/Error.h"
#include "base/LocaleConvert.h"
#include "signal/Lamps.h"
#include "signal/SymbolList.h"

#include "signal/AlarmEngine.h"
#include "signal/SignalRecord.h"

namespace {

std::string MakePayload(int records) {
    static const char* const kSymbols[] = {"EURUSD", "GBPUSD", "USDJPY", "USDCHF", "AUDUSD",
                                           "USDCAD", "NZDUSD", "EURJPY", "GBPJPY", "XAUUSD"};
    static const char* const kSignals[] = {"0.3750", "-0.1250", "0.0000", "0.8750", "-0.5000"};
    std::string payload;
    for (int i = 0; i < records; ++i) {
        payload += "(Symbol=";
        payload += kSymbols[i % 10];
        payload += ",Signal=";
        payload += kSignals[i % 5];
        payload += ",Price=1.08421,Time=2026.12.15 10:30:15,Digits=5)";
    }
    return payload;
}

const orvanel::AlarmTexts kTexts{"Open long ", "Open short ", "Close ", " price ", " time "};
// Fixed, so a user locale that refuses the payload's numbers cannot time the failure path.
const QLocale kLocale = QLocale::c();
constexpr double kPerLamp = 0.03125;
constexpr double kThreshold = 3 * kPerLamp;

// What one accepted poll does with a payload, in the client's order: cut it into records, bring
// the symbol list in step, read the selected record for the display and its lamps, and run the
// alarm pass over every record.
struct PollPath {
    std::vector<std::string> items;
    orvanel::PositionTable table;
    int selected = 0;

    orvanel::AlarmPassResult Run(const std::string& payload) {
        const orvanel::SignalList records = orvanel::SplitRecords(payload);
        orvanel::SymbolListUpdate update = orvanel::UpdateSymbolList(items, records);
        if (update.changed) {
            items = std::move(update.items);
            selected = 0;
        }
        const orvanel::SignalRecord record = records[static_cast<std::size_t>(selected)];
        double signal = 0;
        try {
            signal = orvanel::ReadDecimal(orvanel::ExtractFieldView(record, "Signal"), kLocale);
        } catch (const orvanel::Error& error) {
            // The client ends such a poll with the error; the benchmark reports it.
            orvanel::AlarmPassResult failed;
            failed.error = error.what();
            return failed;
        }
        benchmark::DoNotOptimize(orvanel::ComputeLamps(8 * kPerLamp, signal));
        benchmark::DoNotOptimize(orvanel::ShortSymbol(record));
        benchmark::DoNotOptimize(orvanel::ExtractField(record, "Price"));
        benchmark::DoNotOptimize(orvanel::ExtractField(record, "Time"));
        return orvanel::RunAlarmPass(records, table, kThreshold, kTexts, kLocale);
    }
};

// Stops the benchmark when a pass did not run through, so a failure is never timed as a result.
bool PassSucceeded(benchmark::State& state, const orvanel::AlarmPassResult& result,
                   bool expectSteps) {
    if (!result.error.empty()) {
        state.SkipWithError(("the poll failed: " + result.error).c_str());
        return false;
    }
    if (expectSteps == result.steps.empty()) {
        state.SkipWithError(expectSteps ? "the pass made no step" : "the ledger had not caught up");
        return false;
    }
    return true;
}

// A poll where every record moves its position one step (a fresh ledger each time).
void BM_PollProcessing(benchmark::State& state) {
    const std::string payload = MakePayload(static_cast<int>(state.range(0)));
    PollPath path;
    if (!PassSucceeded(state, path.Run(payload), true)) {
        return;
    }
    for (auto _ : state) {
        path.table.Reset();
        const orvanel::AlarmPassResult result = path.Run(payload);
        benchmark::DoNotOptimize(result.steps.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PollProcessing)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The everyday poll: the ledger has caught up with the signals, so the alarm pass reads every
// signal but makes no step.
void BM_PollProcessingCaughtUp(benchmark::State& state) {
    const std::string payload = MakePayload(static_cast<int>(state.range(0)));
    PollPath path;
    for (orvanel::AlarmPassResult warm = path.Run(payload);
         warm.error.empty() && !warm.steps.empty(); warm = path.Run(payload)) {
    }
    if (!PassSucceeded(state, path.Run(payload), false)) {
        return;
    }
    for (auto _ : state) {
        const orvanel::AlarmPassResult result = path.Run(payload);
        benchmark::DoNotOptimize(result.rows.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PollProcessingCaughtUp)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The three stages of the path on their own, to see which one moves when the whole does.
void BM_SplitRecords(benchmark::State& state) {
    const std::string payload = MakePayload(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvanel::SplitRecords(payload));
    }
}
BENCHMARK(BM_SplitRecords)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The symbol list reads the short symbol of every record.
void BM_UpdateSymbolList(benchmark::State& state) {
    const orvanel::SignalList records =
        orvanel::SplitRecords(MakePayload(static_cast<int>(state.range(0))));
    const std::vector<std::string> items = orvanel::UpdateSymbolList({}, records).items;
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvanel::UpdateSymbolList(items, records));
    }
}
BENCHMARK(BM_UpdateSymbolList)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_AlarmPass(benchmark::State& state) {
    const orvanel::SignalList records = orvanel::SplitRecords(MakePayload(100));
    orvanel::PositionTable table;
    if (!PassSucceeded(state, orvanel::RunAlarmPass(records, table, kThreshold, kTexts, kLocale),
                       true)) {
        return;
    }
    for (auto _ : state) {
        table.Reset();
        benchmark::DoNotOptimize(
            orvanel::RunAlarmPass(records, table, kThreshold, kTexts, kLocale));
    }
}
BENCHMARK(BM_AlarmPass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
