#include "SoakDriver.h"

#include <dirent.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>

#include "ExpectedLedger.h"
#include "app/AppEntry.h"
#include "app/AppEnvironment.h"
#include "app/MessageSink.h"
#include "app/TForm1.h"
#include "feed/HttpClient.h"
#include "feed/PollEngine.h"
#include "session/Session.h"
#include "settings/Settings.h"

namespace orvanel::soak {

namespace {

constexpr int kPerLampSlider = 25;  // the slider position whose per-lamp value is 0.03125
constexpr double kPerLamp = 0.03125;
// Every network limit at its floor: a stalled reply costs one second, not fifteen.
constexpr int kTimeoutFloorMs = 1000;
// How long the driver waits for something that should take milliseconds (the mirror starting,
// its state line, the start-up poll) before it calls the run failed.
constexpr int kPatienceMs = 30000;

// Counts the messages instead of showing them, so a dialog never waits for a click.
class CountingSink : public MessageSink {
public:
    void ShowErrorReport(const QString& text) override { Note(text); }
    void ShowPlainMessage(const QString& text) override { Note(text); }
    int count = 0;

private:
    void Note(const QString& text) {
        ++count;
        std::fprintf(stderr, "soak: message: %s\n", text.toLocal8Bit().constData());
    }
};

long StatusValue(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return 0;
}

// The soak mirror as a child process: its memory and threads stay out of the client's figures.
class MirrorProcess {
public:
    MirrorProcess(const std::string& program, const SoakRunOptions& options) {
        QStringList arguments = {QStringLiteral("--seed"), QString::number(options.seed),
                                 QStringLiteral("--symbols"), QString::number(options.symbols),
                                 QStringLiteral("--threshold")};
        arguments << (options.openLamps > 0 ? QString::number(kPerLamp * options.openLamps, 'g', 17)
                                            : QStringLiteral("none"));
        arguments << QStringLiteral("--fail-every") << QString::number(options.failEvery);
        if (options.maxStep > 0) {
            arguments << QStringLiteral("--max-step") << QString::number(options.maxStep, 'g', 17);
        }
        process_.setProgram(QString::fromLocal8Bit(program));
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(kPatienceMs)) {
            throw std::runtime_error("cannot start " + program);
        }
        QElapsedTimer waited;
        waited.start();
        while (!process_.canReadLine()) {
            if (waited.elapsed() > kPatienceMs || !process_.waitForReadyRead(1000)) {
                if (process_.state() != QProcess::Running || waited.elapsed() > kPatienceMs) {
                    throw std::runtime_error(program + " did not say where it serves");
                }
            }
        }
        const std::string line = process_.readLine().trimmed().toStdString();
        const std::size_t at = line.find("http://");
        if (at == std::string::npos) {
            throw std::runtime_error(program + " said: " + line);
        }
        base_ = line.substr(at);
    }

    ~MirrorProcess() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    const std::string& Base() const { return base_; }

private:
    QProcess process_;
    std::string base_;
};

// GET url through the client's own HTTP stack, waiting in a local event loop. The HTTP client
// goes with the call, so its worker and descriptors are never in the client's counts.
std::string FetchText(const std::string& url) {
    std::optional<FetchResult> result;
    QEventLoop loop;
    QObject context;
    HttpClient http(&context);
    PlainFetch(
        http, url,
        [&](FetchResult fetched) {
            result = std::move(fetched);
            loop.quit();
        },
        HttpTimeouts{kTimeoutFloorMs * 5, kTimeoutFloorMs * 5, kTimeoutFloorMs * 5});
    if (!result) {
        loop.exec();
    }
    if (!result || !result->ok) {
        throw std::runtime_error("cannot read " + url + ": " + (result ? result->error : ""));
    }
    std::string body = result->body;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) {
        body.pop_back();
    }
    return body;
}

// The size of the error log and the number of its entries. A message may hold line breaks of
// its own (an XML error names its line on a second one), so an entry is counted where a line
// ends with the entry's date and time.
std::pair<long, int> ErrorLogSize(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    static const std::regex kEntryEnd(R"(, \d{1,4}\.\d{1,2}\.\d{1,4}( \d{1,2}:\d{2}:\d{2})?\r?$)");
    long bytes = 0;
    int entries = 0;
    std::string line;
    while (std::getline(file, line)) {
        bytes += static_cast<long>(line.size()) + (file.eof() ? 0 : 1);
        const std::size_t tail = line.size() > 64 ? line.size() - 64 : 0;
        if (std::regex_search(line.begin() + static_cast<std::ptrdiff_t>(tail), line.end(),
                              kEntryEnd)) {
            ++entries;
        }
    }
    return {bytes, entries};
}

// Settings for the run's lamps and an environment with the driver in charge of polling, for the
// files in appDir.
AppEnvironment SoakEnvironment(const SoakRunOptions& options, const std::string& appDir,
                               CountingSink& sink) {
    orvanel::Settings settings;
    settings.openLamps = options.openLamps;
    settings.sensitivity = kPerLampSlider;
    settings.sound = false;
    settings.notifications = false;
    const std::string skipped = SaveSettings(appDir + "orvanel.INI", settings);
    if (!skipped.empty()) {
        throw std::runtime_error(skipped);
    }
    AppEnvironment env;
    env.appDir = appDir;
    env.dataDir = appDir;
    env.settingsPath = appDir + "orvanel.INI";
    env.messages = &sink;
    // The driver polls; the window's own timer never fires during a run.
    env.pollIntervalMs = 24 * 3600 * 1000;
    env.fetchTimeouts = HttpTimeouts{kTimeoutFloorMs, kTimeoutFloorMs, kTimeoutFloorMs};
    env.pollTimeouts = SoapTimeouts{kTimeoutFloorMs, kTimeoutFloorMs, kTimeoutFloorMs};
    env.keepHistory = options.keepHistory;
    env.clock = options.clock;
    return env;
}

void WaitForStartupPoll(TForm1& form) {
    QElapsedTimer waited;
    waited.start();
    while (!(form.PollingStarted() && !form.Poll().PollInFlight())) {
        if (waited.elapsed() > kPatienceMs) {
            throw std::runtime_error("the start-up poll did not end");
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
}

// Notes the symbol label's paint once the start-up poll has ended: the first signals on screen.
class SignalsPainted : public QObject {
public:
    SignalsPainted(TForm1& form, QObject* label) : form_(form) { label->installEventFilter(this); }
    bool Seen() const { return seen_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && form_.PollingStarted() &&
            !form_.Poll().PollInFlight()) {
            seen_ = true;
        }
        return false;
    }

private:
    TForm1& form_;
    bool seen_ = false;
};

int StateNumber(const std::string& state, const std::string& name) {
    const std::optional<std::string> value = StateField(state, name);
    return value ? std::atoi(value->c_str()) : -1;
}

}  // namespace

double MeasureStartupMs(const SoakRunOptions& options, const std::string& dataDir) {
    MirrorProcess mirror(options.mirrorProgram, options);
    {
        std::ofstream server(dataDir + "server.txt", std::ios::binary | std::ios::trunc);
        server << mirror.Base() << "\r\n";
        if (!server.flush()) {
            throw std::runtime_error("cannot write server.txt in " + dataDir);
        }
    }
    CountingSink sink;
    const AppEnvironment env = SoakEnvironment(options, dataDir, sink);
    QElapsedTimer took;
    took.start();
    // In the program's own order.
    ProgramWindow program(env);
    TForm1& form = program.Window();
    auto* label = form.findChild<QObject*>(QStringLiteral("Label6"));
    if (label == nullptr) {
        throw std::runtime_error("the window has no symbol label");
    }
    const SignalsPainted painted(form, label);
    program.Show();
    WaitForStartupPoll(form);
    QElapsedTimer waited;
    waited.start();
    // One pass of the loop at a time, as the user's screen would get it: the paint of the first
    // signals ends the start-up, not whatever the loop runs after it.
    while (!painted.Seen()) {
        if (waited.elapsed() > kPatienceMs) {
            throw std::runtime_error("the first signals were not painted");
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const double ms = static_cast<double>(took.nsecsElapsed()) / 1e6;
    form.close();
    return ms;
}

long ResidentKiBOfSelf() {
    return StatusValue("VmRSS");
}

int ThreadsOfSelf() {
    return static_cast<int>(StatusValue("Threads"));
}

int OpenFdsOfSelf() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 0;
    }
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    // The directory being listed holds one descriptor of its own.
    return count - 1;
}

// The names of this process's threads, so a report says which thread was kept.
std::string DescribeThreadsOfSelf() {
    std::string text;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) {
        return text;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        text += name + " ";
    }
    ::closedir(dir);
    return text;
}

std::string DescribeFdsOfSelf() {
    std::string text;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return text;
    }
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) {
            continue;
        }
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        text += std::string(entry->d_name) + "=" + (length > 0 ? target : "?") + " ";
    }
    ::closedir(dir);
    return text;
}

std::optional<std::string> StateField(const std::string& state, const std::string& name) {
    const std::string key = name + "=";
    std::size_t at = 0;
    while ((at = state.find(key, at)) != std::string::npos) {
        if (at == 0 || state[at - 1] == ' ') {
            const std::size_t start = at + key.size();
            const std::size_t end = state.find(' ', start);
            return state.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        at += key.size();
    }
    return std::nullopt;
}

SoakRunResult RunSoak(const SoakRunOptions& options,
                      const std::function<void(const SoakCheckpoint&)>& onCheckpoint) {
    SoakRunResult run;
    try {
        MirrorProcess mirror(options.mirrorProgram, options);
        QTemporaryDir dir;
        if (!dir.isValid()) {
            throw std::runtime_error("no temporary directory");
        }
        // For a look at the files afterwards (the error log above all).
        if (qEnvironmentVariableIsSet("ORVANEL_SOAK_KEEP")) {
            dir.setAutoRemove(false);
            std::fprintf(stderr, "soak: files kept in %s\n", dir.path().toLocal8Bit().constData());
        }
        const std::string appDir = dir.path().toStdString() + "/";
        options.prepareAppDir(appDir, mirror.Base());
        CountingSink sink;
        const AppEnvironment env = SoakEnvironment(options, appDir, sink);
        TForm1 form(env);
        form.show();
        WaitForStartupPoll(form);

        // The probe: a 10 ms timer whose longest interval shows how long the loop was held.
        QElapsedTimer sinceTick;
        long longestGapMs = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout,
                         [&] { longestGapMs = std::max<long>(longestGapMs, sinceTick.restart()); });

        const std::string logPath = form.SessionState().ErrorLogPath();
        int finished = 1;  // the start-up poll
        int disconnects = form.StatusText() == QLatin1String(kStatusDisconnect) ? 1 : 0;
        std::vector<int> checkpoints = options.checkpoints;
        checkpoints.push_back(options.polls);

        const auto takeCheckpoint = [&] {
            // The worker of the poll just ended, or of one the next tick began, may still be on
            // its way out, slowly on a loaded machine: the counts are the lowest of samples over
            // a second (and, where the run asks, a later checkpoint samples on for up to 15 s
            // until they are down to the first checkpoint's), so a thread on its way is not taken
            // for a kept one, while anything held stays in every sample.
            SoakCheckpoint point;
            point.poll = finished;
            point.openFds = OpenFdsOfSelf();
            point.threads = ThreadsOfSelf();
            const auto sampleOn = [&] {
                return options.settleToFirstCheckpoint && !run.checkpoints.empty() &&
                       (point.openFds > run.checkpoints.front().openFds ||
                        point.threads > run.checkpoints.front().threads);
            };
            for (int sample = 0; sample < 1500 && (sample < 100 || sampleOn()); ++sample) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                QThread::msleep(10);
                point.openFds = std::min(point.openFds, OpenFdsOfSelf());
                point.threads = std::min(point.threads, ThreadsOfSelf());
            }
            point.fdTargets = DescribeFdsOfSelf();
            point.threadNames = DescribeThreadsOfSelf();
            point.residentKiB = ResidentKiBOfSelf();
            const auto [bytes, lines] = ErrorLogSize(logPath);
            point.errorLogBytes = bytes;
            point.errorLogLines = lines;
            point.longestGapMs = longestGapMs;
            point.disconnectPolls = disconnects;
            point.ledger = DescribeLedger(form.Positions());
            point.mirrorState = FetchText(mirror.Base() + "/soak/state");
            point.mirrorRequests = StateNumber(point.mirrorState, "requests");
            point.mirrorDisconnects = StateNumber(point.mirrorState, "disconnects");
            point.expectedLedger = StateField(point.mirrorState, "ledger").value_or("?");
            point.expectedLedgerSettles = StateField(point.mirrorState, "settles") == "1";
            point.messages = sink.count;
            point.dataDir = appDir;
            point.form = &form;
            run.checkpoints.push_back(point);
            if (onCheckpoint) {
                onCheckpoint(point);
            }
            // The state fetch is the driver's, not the client's: the probe starts over after it.
            sinceTick.restart();
        };
        if (std::find(checkpoints.begin(), checkpoints.end(), finished) != checkpoints.end()) {
            takeCheckpoint();
        }

        QEventLoop loop;
        std::string failure;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            failure = "poll " + std::to_string(finished + 1) + " did not end";
            loop.quit();
        });
        const auto startPoll = [&] {
            if (options.beforePoll) {
                options.beforePoll(finished + 1);
            }
            watchdog.start(kPatienceMs);
            const int before = finished;
            // The window's own timer handler, as a tick of its poll timer would run it.
            form.Timer1Timer();
            if (finished == before && !form.Poll().PollInFlight()) {
                failure = "poll " + std::to_string(finished + 1) + " did not start";
                loop.quit();
            }
        };
        QObject::connect(&form.Poll(), &PollEngine::pollFinished, &loop, [&] {
            watchdog.stop();
            ++finished;
            if (form.StatusText() == QLatin1String(kStatusDisconnect)) {
                ++disconnects;
            }
            if (std::find(checkpoints.begin(), checkpoints.end(), finished) != checkpoints.end()) {
                try {
                    takeCheckpoint();
                } catch (const std::exception& error) {
                    failure = error.what();
                    loop.quit();
                    return;
                }
            }
            if (finished >= options.polls) {
                loop.quit();
                return;
            }
            // Back to back, but through the loop: whatever the poll queued runs first.
            QTimer::singleShot(0, &loop, startPoll);
        });
        if (finished < options.polls) {
            sinceTick.start();
            probe.start();
            startPoll();
            loop.exec();
        }
        probe.stop();
        run.error = failure;
        form.close();
    } catch (const std::exception& error) {
        run.error = error.what();
    }
    return run;
}

}  // namespace orvanel::soak
