// Time from process start to the first signals on screen: the program's own entry and window in
// a fresh application directory whose server.txt names one local mirror. The clock starts when
// the kernel started the process, so exec and dynamic loading count; it stops when the display
// refresh after the first accepted poll has been painted. The window is then closed as a user
// would close it, so the run also exercises the shutdown.
//
//   bench_app_startup --mirror http://127.0.0.1:PORT [--data DIR] [--timeout-ms N]
//
// Prints one line of key=value pairs: milliseconds since process start, and the CPU time the
// process had used when the signals were on screen (cpu_ms) and when main was entered
// (main_cpu_ms), which a busy machine does not inflate. Exit status 0 when the
// signals were shown, 1 otherwise.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "AppBenchSupport.h"
#include "app/AppEntry.h"
#include "app/TForm1.h"
#include "feed/HttpClient.h"
#include "feed/PollEngine.h"

namespace orvanel::bench {
namespace {

// Watches the application for the main window, then for its first accepted poll and the paint
// that follows it.
class StartupProbe : public QObject {
public:
    explicit StartupProbe(double startSeconds) : start_(startSeconds) {}

    double shownMs = -1;
    double polledMs = -1;
    double paintedMs = -1;
    double paintedCpuMs = -1;
    int polls = 0;
    int symbols = 0;
    // The window's QLabel widgets, the size bench_app_bare copies.
    int labels = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && form_ == nullptr) {
            if (auto* form = qobject_cast<TForm1*>(watched)) {
                Attach(form);
            }
        } else if (event->type() == QEvent::Paint && accepted_ && form_ != nullptr &&
                   watched == symbolLabel_) {
            symbolPainted_ = true;
        }
        return false;
    }

private:
    double SinceStart() const { return (BootSeconds() - start_) * 1000.0; }

    void Attach(TForm1* form) {
        form_ = form;
        // The controls by their designer names, looked up once rather than on every paint.
        symbolLabel_ = form->findChild<QLabel*>(QStringLiteral("Label6"));
        symbolList_ = form->findChild<QListWidget*>(QStringLiteral("ListBox1"));
        shownMs = SinceStart();
        connect(&form->Poll(), &PollEngine::pollFinished, this, [this] { OnPollFinished(); });
        // A mirror that answered while the window was built has had its reply taken before the
        // window is shown: the first paint is the one that shows the signals.
        if (Accepted()) {
            polls = 1;
            Accept();
        }
    }

    bool Accepted() const {
        return symbolList_->count() > 0 && form_->StatusText() == QLatin1String(kStatusConnected);
    }

    void OnPollFinished() {
        if (accepted_) {
            return;
        }
        ++polls;
        if (!Accepted()) {
            return;
        }
        Accept();
    }

    void Accept() {
        accepted_ = true;
        polledMs = SinceStart();
        symbols = symbolList_->count();
        labels = static_cast<int>(form_->findChildren<QLabel*>().size());
        // The refresh has only marked the widgets dirty; the paint happens when the loop gets
        // to the update request, which is what the user waits for.
        QTimer::singleShot(0, this, [this] { FinishPaint(); });
    }

    void FinishPaint() {
        for (int round = 0; round < 100 && !symbolPainted_; ++round) {
            QCoreApplication::processEvents();
        }
        if (!symbolPainted_) {
            std::fprintf(stderr, "the symbol label was not repainted after the poll\n");
            form_->close();
            return;
        }
        paintedMs = SinceStart();
        paintedCpuMs = CpuSeconds() * 1000.0;
        form_->close();
    }

    double start_;
    TForm1* form_ = nullptr;
    QLabel* symbolLabel_ = nullptr;
    QListWidget* symbolList_ = nullptr;
    bool accepted_ = false;
    bool symbolPainted_ = false;
};

int Run(int argc, char** argv) {
    const double start = ProcessStartSeconds();
    const double mainMs = (BootSeconds() - start) * 1000.0;
    const double mainCpuMs = CpuSeconds() * 1000.0;
    const Arguments args(argc, argv);
    const std::string mirror = args.Get("--mirror");
    if (mirror.empty()) {
        std::fprintf(stderr, "usage: %s --mirror http://127.0.0.1:PORT [--data DIR]\n", argv[0]);
        return 2;
    }
    const int timeoutMs = args.GetInt("--timeout-ms", 10000);

    // Preparing the directory is the benchmark's own work, not the program's: it is timed and
    // taken out of every figure.
    const double setupBegin = BootSeconds();
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    const std::string appDir = dir.path().toStdString() + "/";
    PrepareAppDirectory(appDir, args.Get("--data", ORVANEL_BENCH_DATA_DIR), mirror);
    const double setupMs = (BootSeconds() - setupBegin) * 1000.0;
    const double setupCpuMs = CpuSeconds() * 1000.0 - mainCpuMs;

    // What the program's main does, with the application directory and the lock moved into the
    // temporary directory so a running copy of the program is neither disturbed nor in the way.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvanel"));
    const HttpGlobalSetup http;
    AppEnvironment env;
    env.appDir = appDir;
    env.dataDir = appDir;
    env.settingsPath = appDir + "orvanel.INI";
    PrintingSink sink;
    env.messages = &sink;

    StartupProbe probe(start + setupMs / 1000.0);
    app.installEventFilter(&probe);
    bool timedOut = false;
    QTimer::singleShot(timeoutMs, &app, [&timedOut] {
        timedOut = true;
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    RunOrvanel(env, dir.path());
    const double exitMs = (BootSeconds() - start) * 1000.0 - setupMs;

    std::printf(
        "startup_ms=%.1f main_ms=%.1f shown_ms=%.1f polled_ms=%.1f exit_ms=%.1f cpu_ms=%.1f "
        "main_cpu_ms=%.1f setup_excluded_ms=%.2f polls=%d symbols=%d messages=%d labels=%d\n",
        probe.paintedMs, mainMs, probe.shownMs, probe.polledMs, exitMs,
        probe.paintedCpuMs - setupCpuMs, mainCpuMs, setupMs, probe.polls, probe.symbols,
        sink.Count(), probe.labels);
    if (timedOut || probe.paintedMs < 0) {
        std::fprintf(stderr, "no signals on screen within %d ms\n", timeoutMs);
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace orvanel::bench

int main(int argc, char** argv) {
    return orvanel::bench::RunPrintingErrors(orvanel::bench::Run, argc, argv);
}
