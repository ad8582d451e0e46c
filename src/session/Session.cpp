// The session's life: its making and start-up, and the user's choices that are more than a field.
// The poll, the display and alarms, the terminals and the files each have a file of their own.
#include "session/Session.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <functional>

#include "Version.h"
#include "base/LocaleConvert.h"
#include "feed/PollEngine.h"
#include "i18n/Language.h"
#include "i18n/ProgramTexts.h"
#include "i18n/ValueLines.h"
#include "settings/Settings.h"

namespace orvanel {

namespace {

QString Text(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes);
}

// Reads a text file as the lines of a memo; nullopt when it cannot be read.
std::optional<QString> ReadLinesFile(const std::string& path) {
    QFile file(Text(path));
    if (QFileInfo(file).isDir() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return JoinedValueLines(QString::fromLocal8Bit(file.readAll()));
}

// The longest anything waits for the start-up's first paint.
constexpr int kFirstPaintHoldLimitMs = 2000;

}  // namespace

Session::Session(SessionEnvironment env, QObject* parent)
    : QObject(parent),
      env_(std::move(env)),
      writtenFiles_((env_.dataDir.empty() ? env_.appDir : env_.dataDir) + kWrittenSignalFilesName) {
    if (!env_.clock) {
        env_.clock = Clock::System();
    }
    if (!env_.marketClock) {
        env_.marketClock = Clock::System();
    }
    if (env_.dataDir.empty()) {
        env_.dataDir = env_.appDir;
    }
    http_ = std::make_unique<HttpClient>(this);
    poll_ = std::make_unique<PollEngine>(mirrors_);
    poll_->SetTimeouts(env_.pollTimeouts);
    connect(poll_.get(), &PollEngine::pollFinished, this, &Session::pollFinished);
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("pollTimer"));
    timer_->setInterval(env_.pollIntervalMs);
    connect(timer_, &QTimer::timeout, this, &Session::Poll);
    // The application quitting saves like closing the window does.
    // Nobody waits at the window then, so its failures must not hold up the exit.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this,
                [this] { ShutDown(StopCause::Request); });
    }
}

Session::~Session() {
    // A session that goes without its shutdown (an error ended the program before its loop ran)
    // still does what waited for a first paint that never came: a held ledger step is written.
    if (!shutDown_) {
        FirstPaintDone();
    }
}

// ---- Start-up ----

void Session::Start() {
    if (started_ || shutDown_) {
        return;
    }
    started_ = true;
    const int language = LanguageIndexForMarker(env_.languageMarker);
    if (translator_.ApplyLanguage(language, env_.appDir) && !translator_.LastLoadSucceeded()) {
        StartupError("Cannot open file " + env_.appDir +
                     Languages()[static_cast<std::size_t>(language)].fileName + ".txt");
    }
    LoadSettingsFile();
    try {
        positions_.LoadFile(PathOf("ord.bin"));
    } catch (const std::exception& error) {
        KeepUnreadable(unreadableLedger_, PathOf("ord.bin"), error.what());
    }
    LoadHelpTexts();
    records_.clear();
    LoadAlarmLog();
    if (env_.waitForFirstPaint) {
        // Nothing waits longer than this for a window that is never painted, or for none.
        QTimer::singleShot(kFirstPaintHoldLimitMs, this, [this] { FirstPaintDone(); });
    }
    StartHistory();
    DeleteLeftoverSignalFiles();

    // A failed step does not end the start-up: without a mirror list the poll still runs (and
    // reports "Disconnect!") and the timer keeps trying, so a fixed network heals by itself.
    try {
        mirrors_.LoadFile(PathOf("server.txt"));
    } catch (const std::exception& error) {
        StartupError(error.what());
        StartPolling();
        return;
    }
    // The first poll goes out from the network's side the moment the list is in, rather than
    // once this thread has taken the list (at start-up it is still building the window): the
    // poll then takes that call's reply.
    auto earlyCall = std::make_shared<std::optional<HttpRequest>>();
    RefreshMirrorList(
        *http_, mirrors_,
        [this, earlyCall](std::string error) {
            if (*earlyCall) {
                poll_->ExpectEarlyCall(std::move(**earlyCall));
            }
            if (!error.empty()) {
                std::string hint = MirrorListHint(translator_);
                if (const auto at = hint.find("%1"); at != std::string::npos) {
                    hint.replace(at, 2, PathOf("server.txt"));
                }
                mirrorListHint_ = std::move(hint);
                SetStatus(kStatusDisconnect);
                // LogError swallows its own failure: the status line already says the mirror
                // is unreachable.
                LogError(error, std::string());
            }
            emit mirrorsChanged();
            StartPolling();
        },
        env_.fetchTimeouts,
        [request = poll_->RequestFor(ServiceFormat()), earlyCall](const MirrorList& refreshed) {
            *earlyCall = request(refreshed);
            return *earlyCall;
        },
        [this](HttpResponse reply) { poll_->EarlyCallAnswered(std::move(reply)); });
}

void Session::LoadSettingsFile() {
    orvanel::Settings stored = LoadSettings(env_.settingsPath);
    // An index the lists do not have would be used as a threshold no one can see (9 lamps never
    // fire, -1 is silently off); it reads as the list's design selection, saved at the next save.
    const orvanel::Settings design;
    if (stored.openLamps < 0 || stored.openLamps >= orvanel::Settings::kOpenLampItems) {
        stored.openLamps = design.openLamps;
    }
    if (stored.closeLamps < 0 || stored.closeLamps >= orvanel::Settings::kCloseLampItems) {
        stored.closeLamps = design.closeLamps;
    }
    // The slider position goes through SetSensitivity, which gives the per-lamp text.
    const int sensitivity = stored.sensitivity;
    stored.sensitivity = settings_.sensitivity;
    settings_ = std::move(stored);
    mirrors_.SetServerIndex(settings_.serverIndex);
    shownServerIndex_ = settings_.serverIndex;
    SetSensitivity(sensitivity);
    selectedTerminal_ = 0;
    emit terminalsChanged();
}

void Session::LoadHelpTexts() {
    // Without a language file the help files have no names; its own error says so already.
    if (!translator_.LastLoadSucceeded()) {
        return;
    }
    const std::pair<QString*, std::string> helps[] = {
        {&expertHelpText_, ExpertHelpFileName(translator_)},
        {&helpText_, HelpFileName(translator_)}};
    for (const auto& [text, fileName] : helps) {
        const std::string path = env_.appDir + fileName;
        if (std::optional<QString> lines = ReadLinesFile(path)) {
            *text = *lines;
        } else {
            StartupError("Cannot open file " + path);
        }
    }
}

void Session::LoadAlarmLog() {
    // A year's log is a third of a megabyte: read on a worker while the rest starts, it is there
    // when the window first shows it.
    alarmLogRead_ = std::async(std::launch::async, [path = PathOf("log.txt")] {
        ReadLog read;
        read.exists = QFileInfo::exists(Text(path));
        if (read.exists) {
            read.lines = ReadLinesFile(path);
        }
        if (read.lines) {
            read.lines = NewestLines(*read.lines, kAlarmLogLines, &read.count);
        }
        return read;
    });
}

void Session::TakeAlarmLog() {
    if (!alarmLogRead_.valid()) {
        return;
    }
    ReadLog read = alarmLogRead_.get();
    if (!read.exists) {
        return;
    }
    if (read.lines) {
        alarmLog_ = std::move(*read.lines);
        alarmLogLines_ = read.count;
    } else {
        const std::string path = PathOf("log.txt");
        KeepUnreadable(unreadableAlarmLog_, path, "Cannot open file " + path);
    }
}

const QString& Session::AlarmLog() {
    TakeAlarmLog();
    return alarmLog_;
}

void Session::KeepUnreadable(UnreadableFile& file, const std::string& path,
                             const std::string& error) {
    // A file that could not be made is no one's data; only an existing one is kept.
    if (!QFileInfo::exists(Text(path)) && !QFileInfo(Text(path)).isSymLink()) {
        StartupError(error);
        return;
    }
    file.Keep(path, env_.clock->Now());
    StartupError(error +
                 ". The file is kept as it is: this run starts without what it holds, and "
                 "before it writes a new one the old file is renamed to " +
                 file.AsidePath());
}

void Session::StartPolling() {
    if (shutDown_ || pollingStarted_) {
        return;
    }
    pollingStarted_ = true;
    Poll();
    timer_->start(env_.pollIntervalMs);
}

QStringList Session::TakeStartupErrors() {
    TakeAlarmLog();
    QStringList errors;
    errors.swap(startupErrors_);
    return errors;
}

void Session::StartupError(const std::string& message) {
    startupErrors_ << Text(message);
}

void Session::StartHistory() {
    if (!env_.keepHistory || history_) {
        return;
    }
    history_ = std::make_unique<HistoryStore>(PathOf("history.db"));
    const std::shared_ptr<const Clock> clock = env_.clock;
    history_->SetClock([clock] { return clock->Now().toMSecsSinceEpoch(); });
    connect(history_.get(), &HistoryStore::message, this, &Session::noticeOccurred);
    if (env_.waitForFirstPaint) {
        // Released by FirstPaintDone: after the paint, at the start's limit, or as the session
        // goes.
        history_->HoldOpen();
    }
    history_->Start();
}

void Session::FirstPaintDone() {
    if (firstPaintDone_) {
        return;
    }
    firstPaintDone_ = true;
    if (history_) {
        history_->ReleaseOpen();
    }
    // The shutdown has written it already.
    if (ledgerWriteHeld_ && !shutDown_) {
        ledgerWriteHeld_ = false;
        SaveLedgerAfterChange();
    }
}

QString Session::MirrorLines() const {
    QString lines = Text(mirrors_.Text());
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return lines;
}

void Session::SetMirrorLines(const QString& lines) {
    QString text = lines;
    text.replace(u'\n', QLatin1String("\r\n"));
    mirrors_.SetText(text.toLocal8Bit().toStdString());
}

void Session::SetSensitivity(int position) {
    position = std::clamp(position, 1, 100);
    if (position != settings_.sensitivity) {
        settings_.sensitivity = position;
        perLampText_ = PerLampOfSlider(position).text;
    }
}

PerLampSetting Session::PerLamp() const {
    return {perLampText_, ReadDecimal(perLampText_)};
}

void Session::CheckForUpdate(std::function<void(UpdateResult)> done) {
    if (!http_) {
        return;
    }
    // The reply comes back through the HTTP client, which the shutdown frees first, so it never
    // reaches a session that has saved its state.
    orvanel::CheckForUpdate(*http_, mirrors_.CurrentBase(), kVersionText,
                            translator_.CurrentLanguageIndex(), std::move(done),
                            env_.fetchTimeouts);
}

}  // namespace orvanel
