// The Overview with 100 symbols and the figures of following the alarms. Reports the median of
// the page's update after a poll (the records and the ledger into the table, re-sorted on the
// signal column with a row selected), of one full repaint of the page at its size in the window
// (and, for comparison, with all 100 rows in view), and of the round-trip figures over 90 days of
// alarm steps for 100 symbols (one step an hour per symbol, around the clock): computed alone, and
// from a real history file as the store does it on its thread (the first time reading every
// step, later from the copy it keeps). Run offscreen:
// bench/bench_overview_bench.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/OverviewModel.h"
#include "app/OverviewPage.h"
#include "history/AlarmScorecard.h"
#include "history/HistoryDatabase.h"
#include "signal/PositionTable.h"

namespace {

using namespace orvanel;

constexpr int kSymbols = 100;
constexpr std::int64_t kHourMs = 3600LL * 1000;
constexpr std::int64_t kDayMs = 24 * kHourMs;
constexpr std::int64_t kStart = 1714521600000;  // 2024-05-01 00:00 UTC

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string Symbol(int i) {
    return "SYM" + std::to_string(1000 + i);
}

// One payload of kSymbols records with signals drawn from rng.
SignalList Payload(std::mt19937& rng) {
    std::uniform_real_distribution<double> signal(-1, 1);
    std::string text;
    char record[160];
    for (int i = 0; i < kSymbols; ++i) {
        std::snprintf(record, sizeof record,
                      "(Symbol=%sm,Signal=%.4f,Price=1.%05d,Time=01.05.2024 10:00,Digits=5)",
                      Symbol(i).c_str(), signal(rng), 8000 + i);
        text += record;
    }
    return SplitRecords(std::make_shared<const std::string>(std::move(text)));
}

// A page as the window has it, with an hour of history for every row.
struct ShownPage {
    // allRows: tall enough for every row; otherwise the page's size in the window.
    explicit ShownPage(bool allRows = false) {
        page.resize(780, allRows ? 24 * (kSymbols + 2) + 80 : 500);
        page.show();
        page.EnsureBuilt();
        page.Table()->sortByColumn(OverviewModel::Signal, Qt::DescendingOrder);
        std::mt19937 rng(7);
        for (int i = 0; i < kSymbols; ++i) {
            positions.SetCount(i, i % 5 - 2);
        }
        page.Model()->SetRows(OverviewRowsOf(Payload(rng), positions, 0.25));
        std::vector<HistorySpanData> spans;
        std::uniform_real_distribution<double> signal(-1, 1);
        for (int i = 0; i < kSymbols; ++i) {
            HistorySpanData& span = spans.emplace_back();
            span.query = {Symbol(i) + "m", kStart, kStart + kHourMs, 60000};
            for (int m = 0; m <= 60; ++m) {
                span.samples.push_back({kStart + m * 60000, "T", signal(rng), 1.08});
            }
        }
        page.Model()->SetSpans(spans);
        const QModelIndex row = page.Proxy()->index(40, 0);
        page.Table()->selectionModel()->setCurrentIndex(
            row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QApplication::processEvents();
    }
    OverviewPage page;
    PositionTable positions;
};

void BM_OverviewUpdateAfterPoll(benchmark::State& state) {
    ShownPage shown;
    std::mt19937 rng(11);
    std::vector<SignalList> payloads;
    for (int i = 0; i < 16; ++i) {
        payloads.push_back(Payload(rng));
    }
    std::vector<double> times;
    std::size_t n = 0;
    for (auto _ : state) {
        const SignalList& records = payloads[n++ % payloads.size()];
        const auto begin = std::chrono::steady_clock::now();
        // The model, the sorting proxy and the view's own bookkeeping; the repaint that follows
        // is measured on its own below.
        shown.page.Model()->SetRows(OverviewRowsOf(records, shown.positions, 0.25));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        state.SetIterationTime(took.count());
        times.push_back(took.count() * 1e3);
        state.PauseTiming();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["median_ms"] = Median(times);
}
BENCHMARK(BM_OverviewUpdateAfterPoll)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_OverviewFullRepaint(benchmark::State& state) {
    ShownPage shown(state.range(0) != 0);
    QWidget* viewport = shown.page.Table()->viewport();
    QImage image(shown.page.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        shown.page.render(&image);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        state.SetIterationTime(took.count());
        times.push_back(took.count() * 1e3);
    }
    state.counters["median_ms"] = Median(times);
    const int rowHeight = shown.page.Table()->rowHeight(0);
    state.counters["rows_in_view"] =
        rowHeight > 0 ? std::min(kSymbols, (viewport->height() + rowHeight - 1) / rowHeight) : 0;
    state.counters["row_height"] = shown.page.Table()->rowHeight(0);
    state.counters["viewport_height"] = viewport->height();
}
BENCHMARK(BM_OverviewFullRepaint)
    ->ArgName("all_rows")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// Every symbol's steps over 90 days: opens and closes alternate, buys and sells by the day.
std::vector<std::vector<HistoryAlarmMark>> NinetyDaysOfSteps() {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> move(-300, 300);
    std::vector<std::vector<HistoryAlarmMark>> all(kSymbols);
    for (int s = 0; s < kSymbols; ++s) {
        int price = 108000;
        for (std::int64_t h = 0; h < 90 * 24; ++h) {
            price += move(rng);
            const bool open = h % 2 == 0;
            const bool longSide = (h / 24) % 2 == 0;
            all[s].push_back({kStart + h * kHourMs,
                              open ? (longSide ? HistoryOrderType::Buy : HistoryOrderType::Sell)
                                   : HistoryOrderType::Close,
                              open ? (longSide ? 1 : -1) : 0, price / 100000.0, "T", 5});
        }
    }
    return all;
}

void BM_ScorecardsComputed(benchmark::State& state) {
    const std::vector<std::vector<HistoryAlarmMark>> steps = NinetyDaysOfSteps();
    std::vector<double> times;
    int trips = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        trips = 0;
        for (int s = 0; s < kSymbols; ++s) {
            trips += ScoreAlarmSteps(Symbol(s), steps[static_cast<std::size_t>(s)], kStart,
                                     kStart + 90 * kDayMs, LatestPrice{1.08, 5})
                         .roundTrips;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        state.SetIterationTime(took.count());
        times.push_back(took.count() * 1e3);
    }
    state.counters["median_ms"] = Median(times);
    state.counters["round_trips"] = trips;
}
BENCHMARK(BM_ScorecardsComputed)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ScorecardsFromTheFile(benchmark::State& state) {
    QTemporaryDir dir;
    HistoryOptions options;
    options.locale = QLocale::c();
    HistoryDatabase db(dir.filePath(QStringLiteral("history.db")).toStdString(), "bench", options);
    if (!db.Open()) {
        state.SkipWithError("cannot open the history file");
        return;
    }
    const std::vector<std::vector<HistoryAlarmMark>> steps = NinetyDaysOfSteps();
    char price[32];
    // As the alarm passes store them: each hour's steps of every symbol in one go.
    for (std::int64_t h = 0; h < 90 * 24; ++h) {
        std::vector<HistoryAlarmInput> batch;
        for (int s = 0; s < kSymbols; ++s) {
            const HistoryAlarmMark& mark =
                steps[static_cast<std::size_t>(s)][static_cast<std::size_t>(h)];
            std::snprintf(price, sizeof price, "%.5f", *mark.price);
            batch.push_back({Symbol(s), mark.type, mark.count, price, "T"});
        }
        db.AppendAlarmSteps(kStart + h * kHourMs, batch);
    }
    std::vector<HistoryRecordInput> last;
    for (int s = 0; s < kSymbols; ++s) {
        last.push_back({Symbol(s), "T", "0.1", "1.08000"});
    }
    db.AppendPoll(kStart + 90 * kDayMs, last);
    std::vector<double> times;
    std::size_t symbols = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const ScorecardResult result = db.Scorecards({std::nullopt, kStart, kStart + 90 * kDayMs});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        symbols = result.symbols.size();
        state.SetIterationTime(took.count());
        times.push_back(took.count() * 1e3);
    }
    // The first read takes every step from the file; later ones score the kept copy.
    state.counters["first_ms"] = times.empty() ? 0 : times.front();
    state.counters["median_ms"] = Median(times);
    state.counters["symbols"] = static_cast<double>(symbols);
    state.counters["steps"] = 90.0 * 24 * kSymbols;
}
BENCHMARK(BM_ScorecardsFromTheFile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
