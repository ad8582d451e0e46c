// A simulated year in the tray: the real window offscreen against the soak mirror, whose market
// moves and which fails one reply in ten, alarms on, the client's clock moved on before every
// poll. At the checkpoint days it prints the size of every file the client writes (log.txt as
// the client would save it on closing), resident
// memory, the history's rows, and the start-up time of the client over a copy of those files
// against over none, up to the paint of the first signals (each the median of fifteen runs in a
// process of its own, so this process's memory stays out of it, the two kinds taking turns).
// Ends with the verdict against the targets: all files together at most 60 MB at every
// checkpoint, resident growth from day 7 to the last day at most 2 MB, start-up over the last
// day's files at most 1.1 times start-up over none.
//
//   bench_soak_year [--days 365] [--poll-minutes 10] [--checkpoints 1,7,30,90,180,365]
//                   [--lamps 3] [--fail-every 10] [--max-step 0.25] [--startup-runs 15]
//                   [--symbols 8]
//                   [--data DIR] [--mirror PROGRAM] [--keep DIR]
//   bench_soak_year --startup-over DIR [...]    (one start-up, printed in ms)
//
// The cadence is coarser than the real 15 s: what grows with the number of polls (the history's
// rows before folding) is measured at the real cadence by bench_history_bench. The market moves
// further per reply than the soak's (--max-step), so that with fewer polls the alarm memo still
// reaches its 5,000 lines within the first week, as it does at the real cadence, and the memory
// from day 7 on is that of a full memo.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchBasics.h"
#include "SoakBenchSupport.h"
#include "SoakDriver.h"
#include "app/TForm1.h"
#include "feed/HttpClient.h"
#include "history/HistoryStore.h"
#include "session/Session.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanel;
using orvanel::soak::SoakCheckpoint;

constexpr std::int64_t kMinuteMs = 60 * 1000;
constexpr double kFilesTargetMb = 60.0;
constexpr long kGrowthTargetKiB = 2048;
constexpr double kStartupTargetRatio = 1.1;

// A clock other threads may read while the driver moves it.
class SteppedClock : public Clock {
public:
    explicit SteppedClock(std::int64_t startMs) : ms_(startMs) {}
    QDateTime Now() const override { return QDateTime::fromMSecsSinceEpoch(ms_.load()); }
    void Set(std::int64_t ms) { ms_.store(ms); }

private:
    std::atomic<std::int64_t> ms_;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The regular files of dir, name and size, leaving out those shipped in dataDir.
std::vector<std::pair<std::string, std::uintmax_t>> WrittenFiles(const std::string& dir,
                                                                 const std::string& dataDir) {
    std::set<std::string> shipped;
    for (const fs::directory_entry& entry : fs::directory_iterator(dataDir)) {
        shipped.insert(entry.path().filename().string());
    }
    std::vector<std::pair<std::string, std::uintmax_t>> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && shipped.count(name) == 0) {
            files.emplace_back(name, entry.file_size());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The alarm memo as the client saves it as log.txt when it closes: CR LF after each line.
void WriteAlarmLog(const QString& memo, const std::string& dir) {
    QString lines = memo;
    lines.replace(u'\n', QLatin1String("\r\n"));
    const QByteArray bytes =
        memo.isEmpty() ? QByteArray() : (lines + QLatin1String("\r\n")).toLocal8Bit();
    std::ofstream file(dir + "log.txt", std::ios::binary | std::ios::trunc);
    file.write(bytes.constData(), bytes.size());
    if (!file.flush()) {
        throw std::runtime_error("cannot write log.txt in " + dir);
    }
}

void CopyFiles(const std::string& from, const std::string& to) {
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        if (entry.is_regular_file()) {
            fs::copy_file(entry.path(), fs::path(to) / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        }
    }
}

// Start-up in a process of its own: this program with --startup-over.
double StartupInChild(const std::string& dir, const QStringList& passOn) {
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments(QStringList{QStringLiteral("--startup-over"), QString::fromStdString(dir)} +
                       passOn);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    if (!child.waitForFinished(120000) || child.exitCode() != 0) {
        throw std::runtime_error("the start-up run over " + dir + " failed");
    }
    bool ok = false;
    const double ms = QString::fromLatin1(child.readAllStandardOutput()).trimmed().toDouble(&ok);
    if (!ok) {
        throw std::runtime_error("the start-up run over " + dir + " printed no time");
    }
    return ms;
}

struct Row {
    int day = 0;
    double filesMb = 0;
    long residentKiB = 0;
    std::int64_t samples = 0;
    std::int64_t alarms = 0;
    double startupFilesMs = 0;
    double startupNoneMs = 0;
};

int Run(int argc, char** argv) {
    const bench::Arguments args(argc, argv);
    soak::SoakRunOptions options;
    options.mirrorProgram = args.Get("--mirror", ORVANEL_SOAK_MIRROR);
    options.openLamps = args.GetInt("--lamps", 3);
    options.failEvery = args.GetInt("--fail-every", 10);
    options.symbols = args.GetInt("--symbols", 8);
    options.seed = static_cast<std::uint32_t>(args.GetInt("--seed", 1));
    options.maxStep = std::stod(args.Get("--max-step", "0.25"));
    const std::string dataDir = args.Get("--data", ORVANEL_BENCH_DATA_DIR);
    options.prepareAppDir = [&dataDir](const std::string& appDir, const std::string& base) {
        soak::PrepareAppDir(dataDir, appDir, base);
    };
    const QStringList passOn = {
        QStringLiteral("--mirror"),     QString::fromStdString(options.mirrorProgram),
        QStringLiteral("--lamps"),      QString::number(options.openLamps),
        QStringLiteral("--fail-every"), QString::number(options.failEvery),
        QStringLiteral("--symbols"),    QString::number(options.symbols),
        QStringLiteral("--max-step"),   QString::number(options.maxStep, 'g', 17),
        QStringLiteral("--data"),       QString::fromStdString(dataDir)};

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvanel"));
    InitHttpGlobal();

    if (args.Has("--startup-over")) {
        std::string dir = args.Get("--startup-over");
        if (dir.empty() || dir.back() != '/') {
            dir += '/';
        }
        std::printf("%.3f\n", soak::MeasureStartupMs(options, dir));
        return 0;
    }

    const int days = args.GetInt("--days", 365);
    const int pollMinutes = std::max(1, args.GetInt("--poll-minutes", 10));
    const int startupRuns = std::max(1, args.GetInt("--startup-runs", 15));
    std::vector<int> checkDays = soak::Numbers(args.Get("--checkpoints", "1,7,30,90,180,365"));
    checkDays.erase(std::remove_if(checkDays.begin(), checkDays.end(),
                                   [days](int day) { return day < 1 || day > days; }),
                    checkDays.end());
    const int pollsPerDay = 24 * 60 / pollMinutes;
    // Poll 1 is the start-up poll at the clock's start; day d ends with poll d * pollsPerDay + 1.
    options.polls = days * pollsPerDay + 1;
    for (const int day : checkDays) {
        options.checkpoints.push_back(day * pollsPerDay + 1);
    }
    const std::int64_t startMs = QDateTime::currentMSecsSinceEpoch();
    auto clock = std::make_shared<SteppedClock>(startMs);
    options.clock = clock;
    options.beforePoll = [&](int poll) {
        clock->Set(startMs + static_cast<std::int64_t>(poll - 1) * pollMinutes * kMinuteMs);
    };

    std::printf("year: days=%d poll_minutes=%d polls=%d lamps=%d fail_every=%d symbols=%d\n", days,
                pollMinutes, options.polls, options.openLamps, options.failEvery, options.symbols);
    std::printf("%4s %9s %9s %10s %8s %11s %11s  files\n", "day", "files_mb", "rss_kib",
                "hist_rows", "alarms", "start_files", "start_none");
    std::fflush(stdout);

    std::vector<Row> rows;
    std::string failure;
    const auto onCheckpoint = [&](const SoakCheckpoint& point) {
        if (point.poll == 1 && std::find(options.checkpoints.begin(), options.checkpoints.end(),
                                         1) == options.checkpoints.end()) {
            return;
        }
        Row row;
        row.day = (point.poll - 1) / pollsPerDay;
        row.residentKiB = point.residentKiB;
        QTemporaryDir withFiles;
        QTemporaryDir withNone;
        if (!withFiles.isValid() || !withNone.isValid()) {
            throw std::runtime_error("no temporary directory");
        }
        const std::string filesDir = withFiles.path().toStdString() + "/";
        const std::string noneDir = withNone.path().toStdString() + "/";
        // Counted and copied on the store's thread, so no write of it lands half-way.
        const auto look = [&] {
            CopyFiles(point.dataDir, filesDir);
            // The memo is in memory until the client closes; the copy gets it as it would be
            // saved, and the sizes count it as such.
            WriteAlarmLog(point.form->SessionState().AlarmLog(), filesDir);
            std::uintmax_t total = 0;
            std::string names;
            for (const auto& [name, size] : WrittenFiles(filesDir, dataDir)) {
                total += size;
                names += " " + name + "=" + std::to_string(size);
            }
            row.filesMb = static_cast<double>(total) / 1e6;
            return names;
        };
        std::string names;
        HistoryStore* store = point.form->SessionState().History();
        if (store != nullptr) {
            store->RunAndWait([&](HistoryDatabase& db) {
                const auto [samples, alarms] = db.StoredRows();
                row.samples = samples;
                row.alarms = alarms;
                names = look();
            });
        } else {
            names = look();
        }
        // --keep DIR leaves each checkpoint's files in DIR/day-N, for a look (or a profile of a
        // start-up over them with --startup-over) afterwards.
        if (const std::string keep = args.Get("--keep"); !keep.empty()) {
            const std::string kept = keep + "/day-" + std::to_string(row.day) + "/";
            QDir().mkpath(QString::fromStdString(kept));
            CopyFiles(filesDir, kept);
        }
        soak::PrepareAppDir(dataDir, noneDir, "http://127.0.0.1:9/");
        std::vector<double> overFiles;
        std::vector<double> overNone;
        for (int i = 0; i < startupRuns; ++i) {
            // Each run starts from the same copy: a start-up writes files of its own.
            const auto startOver = [&](const std::string& source, std::vector<double>& times) {
                QTemporaryDir run;
                const std::string runDir = run.path().toStdString() + "/";
                CopyFiles(source, runDir);
                times.push_back(StartupInChild(runDir, passOn));
            };
            // Which goes first changes from pair to pair, so neither always finds the caches
            // the other warmed.
            const bool filesFirst = i % 2 == 0;
            startOver(filesFirst ? filesDir : noneDir, filesFirst ? overFiles : overNone);
            startOver(filesFirst ? noneDir : filesDir, filesFirst ? overNone : overFiles);
        }
        row.startupFilesMs = Median(overFiles);
        row.startupNoneMs = Median(overNone);
        rows.push_back(row);
        std::printf("%4d %9.2f %9ld %10lld %8lld %9.1fms %9.1fms %s\n", row.day, row.filesMb,
                    row.residentKiB, static_cast<long long>(row.samples),
                    static_cast<long long>(row.alarms), row.startupFilesMs, row.startupNoneMs,
                    names.c_str());
        std::fflush(stdout);
    };
    const soak::SoakRunResult run = soak::RunSoak(options, [&](const SoakCheckpoint& point) {
        try {
            onCheckpoint(point);
        } catch (const std::exception& error) {
            failure = error.what();
        }
    });
    if (!run.error.empty() || !failure.empty()) {
        std::fprintf(stderr, "year: %s\n", run.error.empty() ? failure.c_str() : run.error.c_str());
        return 1;
    }
    if (rows.empty()) {
        return 0;
    }
    double largest = 0;
    for (const Row& row : rows) {
        largest = std::max(largest, row.filesMb);
    }
    std::printf("all files at most %.0f MB at every checkpoint: largest %.2f MB: %s\n",
                kFilesTargetMb, largest, largest <= kFilesTargetMb ? "met" : "MISSED");
    const auto week =
        std::find_if(rows.begin(), rows.end(), [](const Row& row) { return row.day == 7; });
    if (week != rows.end() && week != rows.end() - 1) {
        const long growth = rows.back().residentKiB - week->residentKiB;
        std::printf("resident growth day 7 -> %d: %ld KiB (target <= %ld KiB: %s)\n",
                    rows.back().day, growth, kGrowthTargetKiB,
                    growth <= kGrowthTargetKiB ? "met" : "MISSED");
    }
    const double ratio = rows.back().startupFilesMs / std::max(1e-9, rows.back().startupNoneMs);
    std::printf("start-up over day %d's files / over none: %.3f (target <= %.1f: %s)\n",
                rows.back().day, ratio, kStartupTargetRatio,
                ratio <= kStartupTargetRatio ? "met" : "MISSED");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_soak_year: %s\n", error.what());
        return 1;
    }
}
