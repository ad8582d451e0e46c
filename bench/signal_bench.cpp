// The processing path of one poll: cut the payload into records, read the fields the display
// and the terminal files use from every record, and run one alarm pass.
#include <benchmark/benchmark.h>

#include <string>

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

// The four fields the poll reads from every record, copied out as the window does.
std::size_t ReadDisplayedFields(const orvanel::SignalList& records) {
    std::size_t fieldBytes = 0;
    for (const orvanel::SignalRecord& record : records) {
        fieldBytes += orvanel::ExtractField(record, "Symbol").size();
        fieldBytes += orvanel::ExtractField(record, "Signal").size();
        fieldBytes += orvanel::ExtractField(record, "Price").size();
        fieldBytes += orvanel::ExtractField(record, "Time").size();
    }
    return fieldBytes;
}

void BM_PollProcessing(benchmark::State& state) {
    const std::string payload = MakePayload(static_cast<int>(state.range(0)));
    const orvanel::AlarmTexts texts{"Open long ", "Open short ", "Close ", " price ", " time "};
    const QLocale locale = QLocale::system();
    orvanel::PositionTable table;
    for (auto _ : state) {
        const orvanel::SignalList records = orvanel::SplitRecords(payload);
        benchmark::DoNotOptimize(ReadDisplayedFields(records));
        // A fresh ledger every time, so each pass makes its steps and alarm lines.
        table.Reset();
        const orvanel::AlarmPassResult result =
            orvanel::RunAlarmPass(records, table, 0.09375, texts, locale);
        benchmark::DoNotOptimize(result.steps.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PollProcessing)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same path once the ledger has caught up with the signals: the everyday poll, where the
// alarm pass reads every signal but makes no step.
void BM_PollProcessingCaughtUp(benchmark::State& state) {
    const std::string payload = MakePayload(static_cast<int>(state.range(0)));
    const orvanel::AlarmTexts texts{"Open long ", "Open short ", "Close ", " price ", " time "};
    const QLocale locale = QLocale::system();
    orvanel::PositionTable table;
    const orvanel::SignalList first = orvanel::SplitRecords(payload);
    while (!orvanel::RunAlarmPass(first, table, 0.09375, texts, locale).steps.empty()) {
    }
    for (auto _ : state) {
        const orvanel::SignalList records = orvanel::SplitRecords(payload);
        benchmark::DoNotOptimize(ReadDisplayedFields(records));
        const orvanel::AlarmPassResult result =
            orvanel::RunAlarmPass(records, table, 0.09375, texts, locale);
        benchmark::DoNotOptimize(result.rows.data());
    }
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

void BM_ExtractFields(benchmark::State& state) {
    const orvanel::SignalList records =
        orvanel::SplitRecords(MakePayload(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        for (const orvanel::SignalRecord& record : records) {
            benchmark::DoNotOptimize(orvanel::ExtractField(record, "Symbol"));
            benchmark::DoNotOptimize(orvanel::ExtractField(record, "Signal"));
            benchmark::DoNotOptimize(orvanel::ExtractField(record, "Price"));
            benchmark::DoNotOptimize(orvanel::ExtractField(record, "Time"));
        }
    }
}
BENCHMARK(BM_ExtractFields)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_AlarmPass(benchmark::State& state) {
    const orvanel::SignalList records = orvanel::SplitRecords(MakePayload(100));
    const orvanel::AlarmTexts texts{"Open long ", "Open short ", "Close ", " price ", " time "};
    const QLocale locale = QLocale::system();
    orvanel::PositionTable table;
    for (auto _ : state) {
        table.Reset();
        benchmark::DoNotOptimize(orvanel::RunAlarmPass(records, table, 0.09375, texts, locale));
    }
}
BENCHMARK(BM_AlarmPass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
