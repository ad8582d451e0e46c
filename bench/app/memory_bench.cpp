// Resident memory of the program after many polls: one window against a local mirror whose
// market moves between polls, the poll handler driven directly (the window's own timer is set
// too long to fire). Resident size is read at every hundredth poll; the figures that matter are
// the size at poll 1,000 and the growth from poll 100 to poll 1,000, when every cache and pool
// has long reached its working size.
//
//   bench_app_memory --mirror http://127.0.0.1:PORT [--data DIR] [--polls N] [--gap-ms N]
//                    [--alarm-lamps N] [--log-undo off]
//
// --gap-ms is the pause between polls (events keep being processed, so every refresh is
// painted); make it longer than the mirror's tick so each poll brings new prices.
// --alarm-lamps sets the "Lamp number for open" choice (0 is "None"; default: the program's).
// --log-undo off turns the alarm log memo's undo history off before the polls: an experiment
// that shows how much of the growth that history holds, not the program as shipped.
#include <malloc.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <cstdio>
#include <string>

#include "AppBenchSupport.h"
#include "app/TForm1.h"
#include "feed/HttpClient.h"
#include "feed/PollEngine.h"
#include "session/Session.h"
#include "signal/SignalRecord.h"

namespace orvanel::bench {
namespace {

// Runs the event loop until the poll in flight has finished or the time is up. True when it
// finished.
bool WaitForPoll(TForm1& form, int timeoutMs) {
    if (!form.Poll().PollInFlight()) {
        return true;
    }
    QEventLoop loop;
    QObject::connect(&form.Poll(), &PollEngine::pollFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return !form.Poll().PollInFlight();
}

void Pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

std::string FirstRecordTime(TForm1& form) {
    const SignalList& records = form.SessionState().Records();
    return records.empty() ? std::string() : ExtractField(records.front(), "Time");
}

int Run(int argc, char** argv) {
    const Arguments args(argc, argv);
    const std::string mirror = args.Get("--mirror");
    if (mirror.empty()) {
        std::fprintf(stderr,
                     "usage: %s --mirror http://127.0.0.1:PORT [--data DIR] [--polls N] "
                     "[--gap-ms N] [--alarm-lamps N] [--log-undo off]\n",
                     argv[0]);
        return 2;
    }
    const int polls = args.GetInt("--polls", 1000);
    const int gapMs = args.GetInt("--gap-ms", 25);
    const int alarmLamps = args.GetInt("--alarm-lamps", -1);
    constexpr int kPollTimeoutMs = 10000;
    constexpr int kBaselinePoll = 100;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvanel"));
    InitHttpGlobal();
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    const std::string appDir = dir.path().toStdString() + "/";
    PrepareAppDirectory(appDir, args.Get("--data", ORVANEL_BENCH_DATA_DIR), mirror);

    AppEnvironment env;
    env.appDir = appDir;
    env.dataDir = appDir;
    env.settingsPath = appDir + "orvanel.INI";
    PrintingSink sink;
    env.messages = &sink;
    env.pollIntervalMs = 24 * 3600 * 1000;

    TForm1 form(env);
    form.show();
    for (int waited = 0; waited < kPollTimeoutMs && !form.PollingStarted(); waited += 10) {
        Pause(10);
    }
    if (!form.PollingStarted() || !WaitForPoll(form, kPollTimeoutMs)) {
        std::fprintf(stderr, "the start-up poll did not finish\n");
        return 1;
    }
    // The controls by their designer names, as the language files address them.
    auto* alarmList = form.findChild<QComboBox*>(QStringLiteral("ComboBox1"));
    auto* alarmLog = form.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
    auto* symbols = form.findChild<QListWidget*>(QStringLiteral("ListBox1"));
    if (alarmList == nullptr || alarmLog == nullptr || symbols == nullptr) {
        std::fprintf(stderr, "the window lacks ComboBox1, Memo1 or ListBox1\n");
        return 1;
    }
    if (alarmLamps >= 0) {
        alarmList->setCurrentIndex(alarmLamps);
    }
    if (args.Get("--log-undo") == "off") {
        alarmLog->setUndoRedoEnabled(false);
    }

    std::printf("%6s %10s %8s %8s %10s\n", "poll", "rss_kib", "changed", "failed", "log_lines");
    long baselineKiB = 0;
    long finalKiB = 0;
    int changed = 0;
    int failed = 0;
    const int firstLogLines = alarmLog->blockCount();
    std::string lastTime = FirstRecordTime(form);
    for (int poll = 1; poll <= polls; ++poll) {
        Pause(gapMs);
        form.Timer1Timer();
        if (!WaitForPoll(form, kPollTimeoutMs)) {
            std::fprintf(stderr, "poll %d did not finish within %d ms\n", poll, kPollTimeoutMs);
            return 1;
        }
        if (form.StatusText() != QLatin1String(kStatusConnected) || symbols->count() == 0) {
            ++failed;
        }
        const std::string time = FirstRecordTime(form);
        if (time != lastTime) {
            ++changed;
            lastTime = time;
        }
        if (poll % 100 == 0 || poll == polls) {
            // Let the last refresh be painted before measuring.
            QCoreApplication::processEvents();
            const long rss = ResidentKiB();
            if (poll == kBaselinePoll) {
                baselineKiB = rss;
            }
            finalKiB = rss;
            std::printf("%6d %10ld %8d %8d %10d\n", poll, rss, changed, failed,
                        alarmLog->blockCount() - firstLogLines);
            std::fflush(stdout);
        }
    }
    const int alarmLines = alarmLog->blockCount() - firstLogLines;
    const long logChars = static_cast<long>(alarmLog->document()->characterCount());
    const int undoSteps = alarmLog->document()->availableUndoSteps();

    // Where the growth went: the alarm log memo keeps every line for the whole session by
    // design. Emptying it (after the figures were taken) and handing freed heap back shows how
    // much of the resident size it held.
    alarmLog->clear();
    QCoreApplication::processEvents();
    malloc_trim(0);
    const long clearedKiB = ResidentKiB();
    form.close();

    std::printf(
        "polls=%d rss_poll%d_kib=%ld rss_final_kib=%ld growth_kib=%ld changed_payloads=%d "
        "failed_polls=%d alarm_lines=%d alarm_log_chars=%ld alarm_log_undo_steps=%d "
        "rss_log_emptied_kib=%ld messages=%d\n",
        polls, kBaselinePoll, baselineKiB, finalKiB, finalKiB - baselineKiB, changed, failed,
        alarmLines, logChars, undoSteps, clearedKiB, sink.Count());
    return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace orvanel::bench

int main(int argc, char** argv) {
    return orvanel::bench::RunPrintingErrors(orvanel::bench::Run, argc, argv);
}
