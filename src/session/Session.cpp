#include "session/Session.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <exception>

#include "Version.h"
#include "base/AtomicFile.h"
#include "base/ControlEscape.h"
#include "base/Error.h"
#include "base/LocaleConvert.h"
#include "feed/ErrorLogLine.h"
#include "feed/PollEngine.h"
#include "i18n/Language.h"
#include "i18n/ProgramTexts.h"
#include "i18n/ValueLines.h"
#include "session/ReplyVerdict.h"
#include "settings/Settings.h"
#include "signal/SymbolList.h"

namespace orvanel {

namespace {

constexpr const char* kTrayHintPrefix = "Orvanel--";

QString Text(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes);
}

// Reads a text file as the lines of a memo; nullopt when it cannot be read.
std::optional<QString> ReadLinesFile(const std::string& path) {
    QFile file(Text(path));
    if (QFileInfo(file).isDir() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return ValueLines(QString::fromLocal8Bit(file.readAll())).join(u'\n');
}

// A memo's lines as a file stores them: each line ended by CR LF.
std::string LinesFileText(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    QString lines = text;
    lines.replace(u'\n', QLatin1String("\r\n"));
    return (lines + QLatin1String("\r\n")).toLocal8Bit().toStdString();
}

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

Session::~Session() = default;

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
    RefreshMirrorList(
        *http_, mirrors_,
        [this](std::string error) {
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
        env_.fetchTimeouts);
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
    const std::string path = PathOf("log.txt");
    if (!QFileInfo::exists(Text(path))) {
        return;
    }
    if (std::optional<QString> lines = ReadLinesFile(path)) {
        alarmLog_ = *lines;
    } else {
        KeepUnreadable(unreadableAlarmLog_, path, "Cannot open file " + path);
    }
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
    QStringList errors;
    errors.swap(startupErrors_);
    return errors;
}

void Session::StartupError(const std::string& message) {
    startupErrors_ << Text(message);
}

// ---- Saving and shutdown ----

namespace {

// Runs one saving step and keeps its error: every file is tried even when one before it failed,
// so one unwritable file does not cost the others.
template <typename Step>
void TryStep(QStringList& failures, Step&& step) {
    try {
        step();
    } catch (const std::exception& error) {
        failures << Text(error.what());
    }
}

}  // namespace

void Session::SaveFiles(StopCause cause) {
    if (shutDown_) {
        return;
    }
    QStringList failures;
    const auto attempt = [&failures](auto&& step) { TryStep(failures, step); };
    attempt([this] { SaveLedger(); });
    attempt([this] { SaveAlarmLog(); });
    attempt([this] { mirrors_.SaveFile(PathOf("server.txt")); });
    attempt([this] { SaveSettingsFile(); });
    ReportSaveFailures(failures, cause);
}

void Session::ShutDown(StopCause cause) {
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    // The failures are reported together at the end.
    QStringList failures;
    const auto attempt = [&failures](auto&& step) { TryStep(failures, step); };
    attempt([this] { SaveLedger(); });
    // Freeing the poll with its HTTP client, and the session's own, stops every reply still on
    // its way, so nothing changes the state being saved.
    poll_.reset();
    http_.reset();
    timer_->stop();
    attempt([this] { SaveAlarmLog(); });
    attempt([this] { mirrors_.SaveFile(PathOf("server.txt")); });
    attempt([this] { SaveSettingsFile(); });
    NoteFileListError(writtenFiles_.DeleteAll());
    // Waits for the rows already queued, then closes the file.
    history_.reset();
    ReportSaveFailures(failures, cause);
}

void Session::ReportSaveFailures(const QStringList& failures, StopCause cause) {
    if (failures.isEmpty()) {
        return;
    }
    if (cause == StopCause::User) {
        emit errorsOccurred(failures);
        return;
    }
    for (const QString& failure : failures) {
        LogError(failure.toLocal8Bit().toStdString(), std::string());
    }
    emit unattendedErrors(failures);
}

void Session::SaveLedger() {
    unreadableLedger_.MoveAsideBeforeWrite();
    positions_.SaveFile(PathOf("ord.bin"));
}

void Session::StartHistory() {
    if (!env_.keepHistory || history_) {
        return;
    }
    history_ = std::make_unique<HistoryStore>(PathOf("history.db"));
    const std::shared_ptr<const Clock> clock = env_.clock;
    history_->SetClock([clock] { return clock->Now().toMSecsSinceEpoch(); });
    connect(history_.get(), &HistoryStore::message, this, &Session::noticeOccurred);
    history_->Start();
}

std::string Session::SelectedSymbolValue() const {
    if (selected_ < 0 || selected_ >= static_cast<int>(records_.size())) {
        return {};
    }
    return ExtractField(records_[static_cast<std::size_t>(selected_)], "Symbol");
}

void Session::RecordHistory(const AlarmPassResult& result) {
    if (!history_ || result.steps.empty()) {
        return;
    }
    std::vector<HistoryAlarmInput> steps;
    steps.reserve(result.steps.size());
    for (const AlarmStep& step : result.steps) {
        const std::size_t i = static_cast<std::size_t>(step.recordIndex);
        if (i >= records_.size()) {
            continue;
        }
        // A symbol steps at most once per pass, so its count now is the count after this step.
        const int after = positions_.Count(step.recordIndex);
        steps.push_back({ExtractField(records_[i], "Symbol"),
                         OrderTypeOf(step.sound == AlarmSound::Close, after), after,
                         ExtractField(records_[i], "Price"), ExtractField(records_[i], "Time")});
    }
    history_->AppendAlarmSteps(env_.clock->Now().toMSecsSinceEpoch(), std::move(steps));
}

void Session::SaveAlarmLog() {
    unreadableAlarmLog_.MoveAsideBeforeWrite();
    const std::string error = WriteFileAtomically(PathOf("log.txt"), LinesFileText(alarmLog_));
    if (!error.empty()) {
        throw Error(error);
    }
}

void Session::SaveSettingsFile() {
    orvanel::Settings stored = settings_;
    stored.serverIndex = mirrors_.ServerIndex();
    if (const std::string problems = SaveSettings(env_.settingsPath, stored); !problems.empty()) {
        throw Error(problems);
    }
}

// ---- The poll ----

bool Session::PollInFlight() const {
    return poll_ && poll_->PollInFlight();
}

bool Session::Poll() {
    if (!poll_) {
        return false;
    }
    // The interface language travels to the service: 1 Chinese, 2 English.
    const int format = std::max(translator_.CurrentLanguageIndex(), 0) + 1;
    return poll_->Start(format, [this](SoapResult result) { OnReply(std::move(result)); });
}

void Session::OnReply(SoapResult result) {
    payload_.reset();
    if (!result.ok) {
        Fail(result.error);
        return;
    }
    // The records of an accepted payload are views into this text, which they keep alive.
    payload_ = std::make_shared<const std::string>(std::move(result.value));
    SetStatus(kStatusConnected);
    // From the first returned Signal call on, error-log dates use "." between their parts.
    dateSeparatorSet_ = true;
    std::optional<std::string> heldTime;
    if (!records_.empty()) {
        heldTime = ExtractField(records_.front(), "Time");
    }
    const ReplyVerdict verdict =
        JudgeReply(heldTime, *payload_, staleCount_, QLocale::system(), env_.marketClock->Now());
    staleCount_ = verdict.staleCount;
    switch (verdict.outcome) {
        case ReplyOutcome::Empty:
            SetStatus(kStatusDataError);
            LeaveMirror();
            break;
        case ReplyOutcome::Stale:
            LeaveMirror();
            ShowServerIndex();
            break;
        case ReplyOutcome::DataError:
            Fail(verdict.error);
            break;
        case ReplyOutcome::Accept:
            if (const std::string error = Accept(payload_); !error.empty()) {
                Fail(error);
            }
            break;
    }
}

std::string Session::Accept(std::shared_ptr<const std::string> payload) {
    failureStreak_ = 0;
    SignalList records = SplitRecords(std::move(payload));
    // The terminals get the reply first. A reply they cannot all take is not taken at all: the
    // records, the symbol list, the selection and the view stay those of the last good poll, so
    // they never disagree (a click on a symbol shows that symbol's own values).
    if (std::string error = ExportTerminalFiles(records); !error.empty()) {
        return error;
    }
    records_ = std::move(records);
    if (history_) {
        std::vector<HistoryRecordInput> rows;
        rows.reserve(records_.size());
        for (const SignalRecord record : records_) {
            rows.push_back({ExtractField(record, "Symbol"), ExtractField(record, "Time"),
                            ExtractField(record, "Signal"), ExtractField(record, "Price")});
        }
        history_->AppendPoll(env_.clock->Now().toMSecsSinceEpoch(), std::move(rows));
    }
    SymbolListUpdate update = UpdateSymbolList(symbols_, records_);
    if (update.changed) {
        symbols_ = std::move(update.items);
        // A changed list starts again at its first symbol; an empty one has no selection.
        selected_ = symbols_.empty() ? -1 : 0;
        emit symbolsChanged();
    }
    return RefreshSelectedSymbol();
}

void Session::Fail(const std::string& message) {
    SetStatus(kStatusDisconnect);
    ShowServerIndex();
    LogError(message, PayloadText());
    // A mirror that keeps failing is left, as one that sends stale or empty data is.
    if (++failureStreak_ >= kMaxFailures) {
        LeaveMirror();
        ShowServerIndex();
    }
}

void Session::LogError(const std::string& message, const std::string& payload) {
    try {
        AppendErrorLog(ErrorLogPath(), message, payload,
                       FormatLogDateTime(env_.clock->Now(), QLocale::system(), dateSeparatorSet_));
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
}

const std::string& Session::PayloadText() const {
    static const std::string kNoPayload;
    return payload_ ? *payload_ : kNoPayload;
}

void Session::LeaveMirror() {
    mirrors_.AdvanceMirror();
    failureStreak_ = 0;
}

void Session::ShowServerIndex() {
    shownServerIndex_ = mirrors_.ServerIndex();
    emit serverIndexShown(shownServerIndex_);
}

void Session::SetStatus(const char* text) {
    status_ = text;
    if (status_ != kStatusDisconnect) {
        mirrorListHint_.clear();
    } else if (!mirrorListHint_.empty()) {
        status_ += "  " + mirrorListHint_;
    }
    emit statusChanged();
}

void Session::OverrideServerIndex(const std::string& text) {
    const int index = ParseIntegerText(text);
    mirrors_.SetServerIndex(index);
    failureStreak_ = 0;
    ShowServerIndex();
    // The user asked for this mirror now; the old one's answer would only be taken for it.
    if (poll_) {
        poll_->CancelInFlight();
    }
    Poll();
}

// ---- The display and the alarms ----

std::string Session::RefreshSelectedSymbol() {
    const int i = selected_;
    if (i < 0 || i >= static_cast<int>(records_.size()) || i >= static_cast<int>(symbols_.size())) {
        return "List index out of bounds (" + std::to_string(i) + ")";
    }
    const SignalRecord record = records_[static_cast<std::size_t>(i)];
    // Whatever the refresh reached is shown, also when an error ends it.
    struct ViewNotice {
        Session* session;
        ~ViewNotice() { emit session->viewChanged(); }
    } notice{this};

    view_.signalText = ExtractField(record, "Signal");
    double signal = 0;
    try {
        signal = ReadDecimal(view_.signalText);
    } catch (const std::exception& error) {
        return error.what();
    }
    const PerLampSetting perLamp = PerLamp();
    view_.lamps = ComputeLamps(perLamp.value * 8, signal);
    view_.symbol = ShortSymbol(record);
    view_.price = ExtractField(record, "Price");
    view_.time = ExtractField(record, "Time");

    std::optional<double> threshold;
    if (settings_.openLamps > 0) {
        threshold = perLamp.value * settings_.openLamps;
    }
    const AlarmPassResult result =
        RunAlarmPass(records_, positions_, threshold, AlarmPromptTexts(translator_));
    // The pass's steps, lines, sounds and the window's return all stand even when a later
    // record ended it with an error.
    ApplyAlarmPass(result);
    if (!result.error.empty()) {
        return result.error;
    }
    view_.trayHint = kTrayHintPrefix + symbols_[static_cast<std::size_t>(i)];
    return {};
}

void Session::ApplyAlarmPass(const AlarmPassResult& result) {
    rows_ = result.rows;
    emit positionsChanged();
    RecordHistory(result);
    if (!result.steps.empty()) {
        const QDateTime when = env_.clock->Now();
        QStringList lines;
        for (const AlarmStep& step : result.steps) {
            lines << Text(step.line);
        }
        alarmLog_ = alarmLog_.isEmpty() ? lines.join(u'\n') : alarmLog_ + u'\n' + lines.join(u'\n');
        emit alarmLinesAdded(lines);
        for (const AlarmStep& step : result.steps) {
            emit alarmStep(step, when);
            if (settings_.sound) {
                // Shipped beside the executable: the working directory is wherever the user
                // started it.
                emit soundRequested(env_.appDir +
                                    (step.sound == AlarmSound::Open ? "open.wav" : "Close.wav"));
            }
        }
    }
    if (result.ledgerChanged) {
        // Steps are written at once, so a crash never costs the trader a position.
        SaveLedgerAfterChange();
    }
    if (result.fired) {
        emit restoreRequested();
    }
}

void Session::SaveLedgerAfterChange() {
    // A ledger that cannot be written stays in memory and is written again at the next change
    // and at shutdown; the failure is no reason to stop showing the signal.
    try {
        SaveLedger();
        ledgerWriteFailing_ = false;
    } catch (const std::exception& error) {
        LogError(error.what(), std::string());
        if (!ledgerWriteFailing_) {
            ledgerWriteFailing_ = true;
            // Called from inside an alarm pass: a view that shows the error in a box runs a
            // nested event loop, in which a poll or the shutdown could change the records and the
            // symbol list under the pass. The error waits until the pass has returned.
            QMetaObject::invokeMethod(
                this, [this, message = Text(error.what())] { emit errorsOccurred({message}); },
                Qt::QueuedConnection);
        }
    }
}

std::string Session::SymbolClicked() {
    // Nothing to show is not an error: an empty list, or one emptied under the selection.
    if (shutDown_ || symbols_.empty() || selected_ < 0) {
        return {};
    }
    return RefreshSelectedSymbol();
}

void Session::ClearPositions() {
    if (shutDown_) {
        return;
    }
    orvanel::ClearPositions(positions_, records_.size());
    rows_.clear();
    emit positionsChanged();
    SaveLedgerAfterChange();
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

// ---- The terminals ----

namespace {

TerminalTarget TargetOf(const TerminalEntry& entry) {
    return {entry.path, {entry.prefix, entry.suffix, entry.map}};
}

}  // namespace

TerminalTargets Session::Targets() const {
    TerminalTargets targets;
    for (const TerminalEntry& entry : settings_.terminals) {
        if (!entry.path.empty()) {
            targets.push_back(TargetOf(entry));
        }
    }
    return targets;
}

std::string Session::ExportTerminalFiles(const SignalList& records) {
    const TerminalTargets targets = Targets();
    // Listed before they are written, so that a run killed in between still has them named.
    const std::set<std::string> paths = SignalFilePaths(targets, records);
    NoteFileListError(writtenFiles_.Add(paths));
    std::vector<std::string> errors;
    std::vector<std::string> skipped;
    if (targets.size() == 1) {
        // With one terminal there is no doubt which one failed; its error reads as it always did.
        ExportReport report;
        if (std::string error = ExportToTerminal(targets.front(), records, report);
            !error.empty()) {
            errors.push_back(std::move(error));
        }
        skipped = std::move(report.skippedSymbols);
    } else if (targets.size() > 1) {
        TerminalExportResult result = ExportToTerminals(targets, records);
        errors = std::move(result.errors);
        skipped = std::move(result.skippedSymbols);
    }
    // A symbol that left the reply must not leave its last signal behind for the expert advisor.
    NoteFileListError(writtenFiles_.KeepOnly(paths));
    ReportSkippedSymbols(skipped);
    if (errors.empty()) {
        return {};
    }
    // One error-log line per failed terminal; the last ends the poll and writes its own.
    for (size_t i = 0; i + 1 < errors.size(); ++i) {
        LogError(errors[i], PayloadText());
    }
    return errors.back();
}

void Session::DeleteFilesOf(const TerminalEntry& entry) {
    if (!entry.path.empty()) {
        NoteFileListError(writtenFiles_.DeleteIn(SignalFilesFolder(entry.path)));
    }
}

void Session::DeleteLeftoverSignalFiles() {
    NoteFileListError(writtenFiles_.DeleteLeftovers());
}

void Session::LeaveTerminalFolder(const std::string& oldPath) {
    if (oldPath.empty()) {
        return;
    }
    const std::string folder = SignalFilesFolder(oldPath);
    for (const TerminalEntry& entry : settings_.terminals) {
        if (!entry.path.empty() && SignalFilesFolder(entry.path) == folder) {
            return;
        }
    }
    NoteFileListError(writtenFiles_.DeleteIn(folder));
}

void Session::NoteFileListError(const std::string& error) {
    // Shown once until the list can be written again: it fails with the data folder, which
    // the other files' errors already report.
    if (error.empty()) {
        fileListFailing_ = false;
    } else if (!fileListFailing_) {
        fileListFailing_ = true;
        LogError(error, std::string());
    }
}

void Session::ReportSkippedSymbols(const std::vector<std::string>& symbols) {
    // A mirror sending new bad symbols at every poll is bounded by the reply's size; the memory
    // of those reported is bounded here, after which new ones are reported at each poll.
    constexpr std::size_t kMaxRemembered = 10000;
    std::vector<std::string> fresh;
    for (const std::string& symbol : symbols) {
        if (reportedSkips_.count(symbol) != 0 ||
            std::find(fresh.begin(), fresh.end(), symbol) != fresh.end()) {
            continue;
        }
        fresh.push_back(symbol);
        if (reportedSkips_.size() < kMaxRemembered) {
            reportedSkips_.insert(symbol);
        }
    }
    if (fresh.empty()) {
        return;
    }
    std::string names;
    for (const std::string& symbol : fresh) {
        names += (names.empty() ? "" : ", ") + EscapeControls(symbol);
    }
    // One line for what one poll found, however many symbols: a reply cannot fill the log.
    const std::string message =
        (fresh.size() == 1 ? "Symbol " + names + " is not a safe file name"
                           : "Symbols " + names + " are not safe file names") +
        "; not written to the terminal";
    LogError(message, std::string());
    emit statusMessage(Text(CapLogPart(message, 200)));
}

void Session::SetTerminalDirectory(std::string directory) {
    const std::string oldPath = settings_.terminals.front().path;
    settings_.terminals.front().path = std::move(directory);
    if (oldPath != settings_.terminals.front().path) {
        LeaveTerminalFolder(oldPath);
    }
    emit terminalsChanged();
}

void Session::SelectTerminal(int row) {
    row = std::clamp(row, 0, static_cast<int>(settings_.terminals.size()) - 1);
    if (row != selectedTerminal_) {
        selectedTerminal_ = row;
        emit terminalsChanged();
    }
}

InstallResult Session::ChooseTerminal(int row, const std::string& directory) {
    if (row < 0 || row >= static_cast<int>(settings_.terminals.size())) {
        return {};
    }
    TerminalEntry& entry = settings_.terminals[static_cast<size_t>(row)];
    const std::string oldPath = entry.path;
    InstallResult result = InstallExpertAdvisor(env_.appDir, directory);
    if (result.outcome != InstallOutcome::NotMt4Dir) {
        entry.path = directory;
    } else if (row == 0) {
        entry.path.clear();
    }
    if (entry.path != oldPath) {
        // The old folder is no longer fed: its expert advisor must not trade on the last records.
        LeaveTerminalFolder(oldPath);
    }
    emit terminalsChanged();
    return result;
}

InstallResult Session::AddTerminal(const std::string& directory) {
    if (TerminalDirectory().empty()) {
        selectedTerminal_ = 0;
        return ChooseTerminal(0, directory);
    }
    InstallResult result = InstallExpertAdvisor(env_.appDir, directory);
    if (result.outcome != InstallOutcome::NotMt4Dir) {
        settings_.terminals.push_back(TerminalEntry{directory, {}, {}, {}});
        selectedTerminal_ = static_cast<int>(settings_.terminals.size()) - 1;
        emit terminalsChanged();
    }
    return result;
}

void Session::RemoveTerminal(int row) {
    if (row < 0 || row >= static_cast<int>(settings_.terminals.size())) {
        return;
    }
    const std::string oldPath = settings_.terminals[static_cast<size_t>(row)].path;
    if (row == 0) {
        settings_.terminals.front() = TerminalEntry{};
    } else {
        settings_.terminals.erase(settings_.terminals.begin() + row);
    }
    // The expert advisor of a terminal that is no longer fed must not trade on the last records.
    LeaveTerminalFolder(oldPath);
    selectedTerminal_ =
        std::min(selectedTerminal_, static_cast<int>(settings_.terminals.size()) - 1);
    emit terminalsChanged();
}

std::string Session::SetTerminalRules(int row, const SymbolNameRules& rules) {
    if (row < 0 || row >= static_cast<int>(settings_.terminals.size())) {
        return "There is no terminal in row " + std::to_string(row);
    }
    if (std::string error = CheckSymbolNameRules(rules); !error.empty()) {
        return error;
    }
    TerminalEntry& entry = settings_.terminals[static_cast<size_t>(row)];
    if (entry.prefix == rules.prefix && entry.suffix == rules.suffix && entry.map == rules.map) {
        return {};
    }
    // Files under the old names would stay behind with the last records in them.
    DeleteFilesOf(entry);
    entry.prefix = rules.prefix;
    entry.suffix = rules.suffix;
    entry.map = rules.map;
    emit terminalsChanged();
    return {};
}

}  // namespace orvanel
