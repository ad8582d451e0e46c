// The history store and page at the real cadence: a row per symbol every 15 s for 90 days,
// written through the store's database with its daily upkeep (pruning, folding after a week,
// giving space back), for 8 and for 100 symbols. Reports the file's size, one poll's write
// (median, 90th and 99th percentile and mean over the last simulated day) and each view's query and
// drawing (median), the hour, day, week and 90-day views as the page asks for them. Run offscreen:
// bench/bench_history_bench; ORVANEL_HISTORY_BENCH_DAYS shortens the run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "app/HistoryChart.h"
#include "app/HistoryPage.h"
#include "history/HistoryDatabase.h"

namespace {

using namespace orvanel;

constexpr std::int64_t kPollMs = 15000;
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
constexpr std::int64_t kStart = 1714521600000;  // 2024-05-01 00:00 UTC

int Days() {
    const int days = qEnvironmentVariableIntValue("ORVANEL_HISTORY_BENCH_DAYS");
    return days > 0 ? days : 90;
}

std::string MarketTime(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
        .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))
        .toStdString();
}

std::string Fixed(double value, int decimals) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The value below which the share of the values lies.
double Quantile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0
                          : values[std::min(values.size() - 1,
                                            static_cast<std::size_t>(share * values.size()))];
}

qint64 FileBytes(const std::string& path) {
    qint64 total = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        total += QFileInfo(QString::fromStdString(path + suffix)).size();
    }
    return total;
}

// A history file filled at the real cadence, every symbol's market moving every poll.
struct FilledHistory {
    QTemporaryDir dir;
    std::string path;
    std::unique_ptr<HistoryDatabase> db;
    std::int64_t end = 0;
    qint64 bytes = 0;
    std::int64_t rows = 0;
    double writeMedianUs = 0;
    // The slower writes: those that settle a window of polls or make a checkpoint.
    double writeP90Us = 0;
    double writeP99Us = 0;
    double writeMeanUs = 0;
    double fillSeconds = 0;

    explicit FilledHistory(int symbols) {
        // ORVANEL_HISTORY_BENCH_KEEP names a folder where the filled files stay, for a look
        // at them afterwards; a file already there is used as it is, for the views alone.
        const QString keep = qEnvironmentVariable("ORVANEL_HISTORY_BENCH_KEEP");
        path = keep.isEmpty()
                   ? dir.filePath(QStringLiteral("history.db")).toStdString()
                   : (keep + QStringLiteral("/history-%1.db").arg(symbols)).toStdString();
        HistoryOptions options;
        options.locale = QLocale::c();
        const bool filled = !keep.isEmpty() && QFileInfo::exists(QString::fromStdString(path));
        db = std::make_unique<HistoryDatabase>(path, "fill-" + std::to_string(symbols), options);
        db->Open();
        if (filled) {
            end = db->LastPollMs();
            bytes = FileBytes(path);
            return;
        }
        std::mt19937 random(7);
        std::normal_distribution<double> step(0.0, 0.02);
        std::vector<double> signal(static_cast<std::size_t>(symbols), 0.0);
        std::vector<double> price(static_cast<std::size_t>(symbols), 1.0);
        std::vector<HistoryRecordInput> records(static_cast<std::size_t>(symbols));
        std::vector<double> lastDay;
        const std::int64_t polls = Days() * kDayMs / kPollMs;
        const auto began = std::chrono::steady_clock::now();
        for (std::int64_t i = 0; i < polls; ++i) {
            const std::int64_t at = kStart + i * kPollMs;
            const std::string time = MarketTime(at);
            for (std::size_t s = 0; s < records.size(); ++s) {
                signal[s] = std::clamp(signal[s] + step(random), -1.0, 1.0);
                price[s] *= 1.0 + step(random) * 0.001;
                records[s] = {"SYM" + std::to_string(1000 + s) + "m", time, Fixed(signal[s], 5),
                              Fixed(price[s], 5)};
            }
            const auto before = std::chrono::steady_clock::now();
            db->AppendPoll(at, records);
            if (i >= polls - kDayMs / kPollMs) {
                const std::chrono::duration<double, std::micro> took =
                    std::chrono::steady_clock::now() - before;
                lastDay.push_back(took.count());
            }
            // The store's daily round (its steps run between polls; here all at once).
            if ((at - kStart) % kDayMs == kDayMs - kPollMs) {
                db->Maintain(at);
            }
            end = at;
        }
        db->Maintain(end);
        fillSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        writeMedianUs = Median(lastDay);
        writeP90Us = Quantile(lastDay, 0.9);
        writeP99Us = Quantile(lastDay, 0.99);
        for (const double took : lastDay) {
            writeMeanUs += took / static_cast<double>(lastDay.size());
        }
        bytes = FileBytes(path);
        const HistorySpanData all = db->Query({"SYM1000m", 0, end});
        rows = static_cast<std::int64_t>(all.samples.size()) * symbols;
    }
};

// The filled files, kept between the cases. They are closed before the application object goes
// (see main): a connection closed after it, at exit, crashed in Qt's SQL driver.
std::map<int, std::unique_ptr<FilledHistory>>& Filled() {
    static std::map<int, std::unique_ptr<FilledHistory>> filled;
    return filled;
}

FilledHistory& History(int symbols) {
    auto& slot = Filled()[symbols];
    if (!slot) {
        slot = std::make_unique<FilledHistory>(symbols);
    }
    return *slot;
}

// Filling: the file's size after 90 days and one poll's write in the last day.
void BM_NinetyDaysAtTheRealCadence(benchmark::State& state) {
    const int symbols = static_cast<int>(state.range(0));
    for (auto _ : state) {
        FilledHistory& history = History(symbols);
        state.SetIterationTime(history.fillSeconds);
    }
    FilledHistory& history = History(symbols);
    state.counters["file_mb"] = static_cast<double>(history.bytes) / 1e6;
    state.counters["write_median_us"] = history.writeMedianUs;
    state.counters["write_p90_us"] = history.writeP90Us;
    state.counters["write_p99_us"] = history.writeP99Us;
    state.counters["write_mean_us"] = history.writeMeanUs;
    state.counters["rows_approx"] = static_cast<double>(history.rows);
    state.counters["days"] = Days();
}
BENCHMARK(BM_NinetyDaysAtTheRealCadence)
    ->Arg(8)
    ->Arg(100)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Opening a view: the page's query on the filled file, then the chart drawn.
void BM_View(benchmark::State& state) {
    const int symbols = static_cast<int>(state.range(0));
    const auto span = static_cast<HistoryPage::Span>(state.range(1));
    FilledHistory& history = History(symbols);
    HistoryPage page;
    page.SetSpan(span);
    page.SetSymbol("SYM1000m");
    const HistoryQuery query = page.QueryFor(history.end);
    HistoryChart chart;
    chart.resize(chart.sizeHint());
    chart.SetThreshold(3, 0.03125);
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    std::vector<double> queries;
    std::size_t samples = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        HistorySpanData data = history.db->Query(query);
        queries.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                .count());
        samples = data.samples.size();
        chart.SetData(std::move(data));
        chart.render(&image);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        state.SetIterationTime(took.count());
        times.push_back(took.count() * 1e3);
    }
    // ORVANEL_HISTORY_BENCH_IMAGES names a folder for each view as drawn, to look at.
    const QString images = qEnvironmentVariable("ORVANEL_HISTORY_BENCH_IMAGES");
    if (!images.isEmpty()) {
        image.save(images + QStringLiteral("/view-%1-%2.png").arg(symbols).arg(state.range(1)));
    }
    state.counters["median_ms"] = Median(times);
    state.counters["query_median_ms"] = Median(queries);
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_View)
    ->ArgsProduct({{8, 100}, {0, 1, 2, 3}})
    ->ArgNames({"symbols", "span"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Filled().clear();
    return 0;
}
