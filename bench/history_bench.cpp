// The history store and page: writing one poll of 100 changed records, opening a symbol with 90
// days of history (one row every 15 s, about 520,000 rows) and drawing its week view, and the
// file's size per symbol-day. Run offscreen: bench/bench_history_bench.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "app/HistoryChart.h"
#include "history/HistoryDatabase.h"

namespace {

using namespace orvanel;

constexpr std::int64_t kPollMs = 15000;
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
constexpr int kDays = 90;
constexpr std::int64_t kStart = 1714521600000;  // 2024-05-01 00:00 UTC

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

// One poll of 100 symbols, every record changed since the last poll.
void BM_AppendPoll100Changed(benchmark::State& state) {
    QTemporaryDir dir;
    HistoryOptions options;
    options.locale = QLocale::c();
    HistoryDatabase db(dir.filePath(QStringLiteral("history.db")).toStdString(), "append", options);
    if (!db.Open()) {
        state.SkipWithError("cannot open the history file");
        return;
    }
    std::mt19937 random(1);
    std::uniform_real_distribution<double> signal(-1.0, 1.0);
    std::int64_t poll = kStart;
    std::vector<double> times;
    std::vector<HistoryRecordInput> records(100);
    for (auto _ : state) {
        poll += kPollMs;
        const std::string time = MarketTime(poll);
        for (int i = 0; i < 100; ++i) {
            records[i] = {"SYM" + std::to_string(1000 + i) + "m", time, Fixed(signal(random), 5),
                          Fixed(1.0 + i * 0.01 + signal(random) * 0.001, 5)};
        }
        const auto begin = std::chrono::steady_clock::now();
        const int written = db.AppendPoll(poll, records);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        if (written != 100) {
            state.SkipWithError("a poll did not write 100 rows");
            return;
        }
        state.SetIterationTime(took.count());
        times.push_back(took.count() * 1e6);
    }
    state.counters["median_us"] = Median(times);
}
BENCHMARK(BM_AppendPoll100Changed)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// A history file holding kDays of one symbol, one row per poll, built once.
struct NinetyDays {
    QTemporaryDir dir;
    std::string path;
    std::int64_t end = 0;
    std::int64_t rows = 0;
    double bytesPerSymbolDay = 0;

    NinetyDays() {
        path = dir.filePath(QStringLiteral("history.db")).toStdString();
        {
            HistoryDatabase create(path, "create", {});
            create.Open();
            create.AppendPoll(kStart, {{"EURUSDm", MarketTime(kStart), "0", "1.08"}});
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fill");
            db.setDatabaseName(QString::fromStdString(path));
            db.open();
            db.transaction();
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral(
                "INSERT OR REPLACE INTO samples(symbol, poll_ms, seq, market, signal, price)"
                " VALUES(1, ?, 0, ?, ?, ?)"));
            std::mt19937 random(2);
            std::normal_distribution<double> step(0.0, 0.01);
            double signal = 0;
            double price = 1.08;
            const std::int64_t polls = kDays * kDayMs / kPollMs;
            for (std::int64_t i = 0; i < polls; ++i) {
                const std::int64_t at = kStart + i * kPollMs;
                signal = std::clamp(signal + step(random), -1.0, 1.0);
                price += step(random) * 0.01;
                insert.addBindValue(QVariant::fromValue<qint64>(at));
                insert.addBindValue(QByteArray::fromStdString(MarketTime(at)));
                insert.addBindValue(std::round(signal * 1e5) / 1e5);
                insert.addBindValue(std::round(price * 1e5) / 1e5);
                insert.exec();
                end = at;
                ++rows;
            }
            db.commit();
            // Everything into the main file, so its size is what stays on disk.
            QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fill"));
        bytesPerSymbolDay =
            static_cast<double>(QFileInfo(QString::fromStdString(path)).size()) / kDays;
    }
};

NinetyDays& History() {
    static NinetyDays history;
    return history;
}

// Opening the page on a symbol: the week's query on a file with 90 days, then the week drawn.
void BM_OpenSymbolAndDrawWeek(benchmark::State& state) {
    NinetyDays& history = History();
    HistoryOptions options;
    options.locale = QLocale::c();
    HistoryDatabase db(history.path, "week", options);
    if (!db.Open()) {
        state.SkipWithError("cannot open the history file");
        return;
    }
    HistoryChart chart;
    chart.resize(chart.sizeHint());
    chart.SetThreshold(3, 0.03125);
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    std::size_t samples = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        HistorySpanData data = db.Query({"EURUSDm", history.end - 7 * kDayMs, history.end});
        samples = data.samples.size();
        chart.SetData(std::move(data));
        chart.render(&image);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        state.SetIterationTime(took.count());
        times.push_back(took.count() * 1e3);
    }
    state.counters["median_ms"] = Median(times);
    state.counters["week_rows"] = static_cast<double>(samples);
    state.counters["file_rows"] = static_cast<double>(history.rows);
    state.counters["bytes_per_symbol_day"] = history.bytesPerSymbolDay;
}
BENCHMARK(BM_OpenSymbolAndDrawWeek)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The two halves of the above apart: the query alone and the drawing alone.
void BM_WeekQueryOnly(benchmark::State& state) {
    NinetyDays& history = History();
    HistoryDatabase db(history.path, "query", {});
    db.Open();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            db.Query({"EURUSDm", history.end - 7 * kDayMs, history.end}).samples.size());
    }
}
BENCHMARK(BM_WeekQueryOnly)->Unit(benchmark::kMillisecond);

void BM_WeekDrawOnly(benchmark::State& state) {
    NinetyDays& history = History();
    HistoryDatabase db(history.path, "draw", {});
    db.Open();
    HistoryChart chart;
    chart.resize(chart.sizeHint());
    chart.SetData(db.Query({"EURUSDm", history.end - 7 * kDayMs, history.end}));
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        chart.render(&image);
    }
}
BENCHMARK(BM_WeekDrawOnly)->Unit(benchmark::kMillisecond);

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
