#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "feed/HttpClient.h"
#include "feed/MirrorList.h"
#include "feed/SoapClient.h"
#include "feed/UpdateCheck.h"
#include "history/HistoryStore.h"
#include "i18n/Translator.h"
#include "session/Clock.h"
#include "session/PerLampSetting.h"
#include "session/UnreadableFile.h"
#include "settings/Settings.h"
#include "signal/AlarmEngine.h"
#include "signal/Lamps.h"
#include "signal/PositionTable.h"
#include "signal/SignalRecord.h"
#include "terminal/TerminalBridge.h"
#include "terminal/TerminalTargets.h"
#include "terminal/WrittenSignalFiles.h"

class QTimer;

namespace orvanel {

class PollEngine;

// Where a session finds its files and how it reaches the network.
struct SessionEnvironment {
    // The directory of the shipped read-only files (language files, help texts, sounds, the
    // expert advisor), with its trailing "/".
    std::string appDir;
    // The directory of the files the client writes (ord.bin, log.txt, server.txt,
    // error_log.txt), with its trailing "/"; appDir when empty.
    std::string dataDir;
    // The settings file.
    std::string settingsPath;
    // The build's interface-language marker ("en", "cn").
    std::string languageMarker = "en";
    // The time of error-log lines and alarm steps; null uses the system clock.
    std::shared_ptr<const Clock> clock;
    // The computer's clock a reply's market time must not run far ahead of; null uses the
    // system clock. Apart from clock so that a test can fix the log's time and still be sent
    // today's market.
    std::shared_ptr<const Clock> marketClock;
    // Network limits of the start-up refresh, the update check and every poll.
    HttpTimeouts fetchTimeouts;
    SoapTimeouts pollTimeouts;
    int pollIntervalMs = 15000;
    // Keeps the signal history (history.db in dataDir). Off for measurements that must not
    // count the store's thread and file.
    bool keepHistory = true;
    // What the window's first picture does not need waits until it is on screen
    // (FirstPaintDone, at most two seconds after the start): the history file is opened then, not
    // beside the window being built, and what is stored meanwhile waits in order; a ledger step of
    // the start-up poll is written then too, instead of syncing the disk before the first paint
    // (the shutdown writes it whenever it comes). The program's own start sets it.
    bool waitForFirstPaint = false;
};

// What the "&Signal" page shows of the selected symbol. Each part keeps its last value until a
// refresh reaches it again, the way labels keep their text: a signal value that does not convert
// changes the signal text and nothing after it.
struct SymbolView {
    std::string signalText;
    // Lamps, arrow, tray picture and the signal text's colour; none before the first signal.
    std::optional<LampState> lamps;
    std::string symbol;
    std::string price;
    std::string time;
    // "Orvanel--<symbol>" once a refresh has run through; none before.
    std::optional<std::string> trayHint;
};

// Who asked for a save or the shutdown. The user at the window waits for its outcome; a stop
// request from the system (a signal, the desktop session's end) must not wait on anybody, so its
// failures are logged and shown without a box that would hold up the exit.
enum class StopCause { User, Request };

// The trader's state and everything that happens to it, without a window: the mirrors and the
// poll, the records and the symbol list, the selected symbol's view, the position ledger and the
// alarm log, the settings and the terminal target. The window paints what this object holds and
// hands the user's choices back; any number of windows may come and go over one session.
// Lives on the GUI thread.
class Session : public QObject {
    Q_OBJECT
public:
    explicit Session(SessionEnvironment env, QObject* parent = nullptr);
    ~Session() override;

    // ---- Life ----
    // The start-up sequence: language, settings, ledger, help texts, alarm log, mirror list and
    // its refresh, then the first poll and the poll timer. Runs once; later calls do nothing.
    // Failed steps are collected (TakeStartupErrors) and the start-up goes on without them.
    void Start();
    bool Started() const { return started_; }
    // Errors of the start-up not yet shown; taking them empties the list.
    QStringList TakeStartupErrors();
    // True once the first poll has been started and the timer runs.
    bool PollingStarted() const { return pollingStarted_; }

    // Writes ord.bin, log.txt, server.txt and the settings file and changes nothing else (a
    // desktop session's save request). Every file is tried; failures come out by errorsOccurred
    // for the user, by unattendedErrors for a request.
    void SaveFiles(StopCause cause = StopCause::User);
    // The shutdown sequence: the four files, polling stopped, the terminal files removed. Runs
    // once however often it is asked for; failures come out as SaveFiles' do.
    void ShutDown(StopCause cause = StopCause::User);
    bool IsShutDown() const { return shutDown_; }

    // ---- The poll ----
    // One poll (the timer's tick). Skipped (false) while one is in flight or after shutdown.
    bool Poll();
    // Takes the network's answers that are already in (the mirror list, the first poll's reply)
    // now instead of at the event loop's first turn: a window built meanwhile and shown after
    // this call shows the signals in its first paint. Answers still out arrive as usual.
    void TakeArrivedAnswers();
    // The window's first paint is done: what waited for it (the history's opening, a ledger step
    // of the start-up poll) goes ahead.
    void FirstPaintDone();
    // The diagnostics override: the integer of text becomes ServerIndex, is shown and a poll runs
    // at once; a poll still in flight is cancelled and its reply ignored. Throws Error for a text
    // that is not an integer, leaving the index as it was.
    void OverrideServerIndex(const std::string& text);
    PollEngine& Engine() { return *poll_; }
    bool PollInFlight() const;
    QTimer* PollTimer() const { return timer_; }
    int StaleCount() const { return staleCount_; }
    // Polls in a row on the current mirror that ended as "Disconnect!".
    int FailureStreak() const { return failureStreak_; }
    // Failed polls in a row after which the mirror is left.
    static constexpr int kMaxFailures = 4;
    std::string ErrorLogPath() const { return env_.dataDir + "error_log.txt"; }

    // ---- State for the window ----
    const Translator& Language() const { return translator_; }
    std::string Translate(std::string_view key) const { return translator_.Translate(key); }
    const orvanel::Settings& Settings() const { return settings_; }
    // The per-lamp value as its field shows it and the lamps use it.
    PerLampSetting PerLamp() const;
    const MirrorList& Mirrors() const { return mirrors_; }
    // The index the diagnostics label shows (not every change of ServerIndex is shown at once).
    int ShownServerIndex() const { return shownServerIndex_; }
    const std::string& StatusText() const { return status_; }
    const SignalList& Records() const { return records_; }
    // Short symbols as they arrived (raw bytes: a cut multi-byte character stays as it came).
    const std::vector<std::string>& Symbols() const { return symbols_; }
    int SelectedIndex() const { return selected_; }
    const SymbolView& View() const { return view_; }
    const std::vector<PositionRow>& PositionRows() const { return rows_; }
    const PositionTable& Positions() const { return positions_; }
    // The most lines the alarm log (its memo and log.txt) keeps; older ones leave as new ones
    // arrive.
    static constexpr int kAlarmLogLines = 5000;
    // The alarm log's lines joined by "\n", as its memo holds them; the first call takes the read
    // of log.txt the start-up began.
    const QString& AlarmLog();
    const QString& HelpText() const { return helpText_; }
    const QString& ExpertHelpText() const { return expertHelpText_; }
    // The signal history; null before the start-up, after the shutdown and when it is off.
    HistoryStore* History() const { return history_.get(); }
    // The full "Symbol" value of the selected record, as received; empty without a selection.
    std::string SelectedSymbolValue() const;

    // ---- The user's choices ----
    void SetSound(bool on) { settings_.sound = on; }
    void SetHint(bool on) { settings_.hint = on; }
    void SetNotifications(bool on) { settings_.notifications = on; }
    void SetOpenLamps(int index) { settings_.openLamps = index; }
    void SetCloseLamps(int index) { settings_.closeLamps = index; }
    // Clamped to the slider's 1 ... 100; a new position gives a new per-lamp text. The lamps
    // follow at the next refresh.
    void SetSensitivity(int position);
    // ---- The terminals ----
    // Every terminal the records go to, with its broker's symbol names. Always at least row 0,
    // the terminal directory the settings file always had ("mt4-path"); an empty path is a row
    // that is off.
    const std::vector<TerminalEntry>& Terminals() const { return settings_.terminals; }
    // Row 0's directory, or empty when it is off.
    const std::string& TerminalDirectory() const { return settings_.terminals.front().path; }
    void SetTerminalDirectory(std::string directory);
    // The row "&Call MT4" starts and whose symbol-name rules the window edits.
    int SelectedTerminal() const { return selectedTerminal_; }
    void SelectTerminal(int row);
    // "Select": the chosen directory becomes the row's terminal and gets the expert advisor. A
    // directory that is not a terminal's is refused: row 0 is emptied, as it always was, a
    // further row keeps its terminal.
    InstallResult ChooseTerminal(int row, const std::string& directory);
    // A further terminal (row 0 when that is off), selected; nothing is added when refused.
    InstallResult AddTerminal(const std::string& directory);
    // Removes a row (row 0 is emptied instead) and the signal files it held.
    void RemoveTerminal(int row);
    // Keeps a row's broker names; when they are wrong, says why and keeps the old ones.
    std::string SetTerminalRules(int row, const SymbolNameRules& rules);
    // The rows with a directory, as the export sees them.
    TerminalTargets Targets() const;
    // The mirror list as the lines its memo shows ("\n" between them), and the user's edit of it.
    QString MirrorLines() const;
    void SetMirrorLines(const QString& lines);
    // Keeps the newest kAlarmLogLines lines of text.
    void SetAlarmLog(const QString& text);
    // A selection without a refresh (the refresh follows the click).
    void SelectSymbol(int index) { selected_ = index; }
    // A click on the symbol list: refreshes the selected symbol's view and runs the alarm pass.
    // Nothing selected is not an error. The error as RefreshSelectedSymbol gives it.
    [[nodiscard]] std::string SymbolClicked();
    // "Clear": the counts of the current records go to 0 and the ledger is written.
    void ClearPositions();
    // Asks the current mirror for the newest version; done runs later on this thread.
    void CheckForUpdate(std::function<void(UpdateResult)> done);

signals:
    void statusChanged();
    void serverIndexShown(int index);
    void mirrorsChanged();
    // The symbol list changed; the selection is SelectedIndex().
    void symbolsChanged();
    void viewChanged();
    void positionsChanged();
    // Lines appended to the alarm log, oldest first.
    void alarmLinesAdded(const QStringList& lines);
    // One prompt of an alarm pass, with the time it was made.
    void alarmStep(const orvanel::AlarmStep& step, const QDateTime& when);
    // A sound file (a full path) to play for an alarm; only while the sound switch is on.
    void soundRequested(const std::string& path);
    // An alarm fired: the window comes to the front.
    void restoreRequested();
    // Messages for the standard error report (already in the words the user sees). Never raised
    // in the middle of a poll or an alarm pass: those wait until it has returned.
    void errorsOccurred(const QStringList& messages);
    // Failures of a save nobody waits for at the window (a stop request, the desktop session's
    // end); already in the error log. A view shows them without blocking.
    void unattendedErrors(const QStringList& messages);
    // A plain message for the user (the history file moved aside, the disk full).
    void noticeOccurred(const QString& message);
    // A poll has ended, whatever its outcome.
    void pollFinished();
    // The terminal list, its selection or a row's rules changed.
    void terminalsChanged();
    // A passing message for the status line (a symbol whose record was not written), already
    // safe to show: text from the network in it is escaped.
    void statusMessage(const QString& text);

private:
    void LoadSettingsFile();
    void LoadHelpTexts();
    // Starts reading log.txt beside the rest of the start-up; TakeAlarmLog takes what it read
    // (and the file's error), waiting if need be. Everything that uses the log takes it first.
    void LoadAlarmLog();
    void TakeAlarmLog();
    void StartPolling();
    // The service's format for the interface language: 1 Chinese, 2 English.
    int ServiceFormat() const;
    void OnReply(SoapResult result);
    // Takes an accepted reply whole (terminal files, records, history, symbol list, view and
    // alarms) or, when a terminal cannot take it, not at all; the error that ends the poll, or
    // empty.
    [[nodiscard]] std::string Accept(std::shared_ptr<const std::string> payload);
    // The display refresh: the selected symbol's view, then the alarm pass. Gives the error that
    // ended it ("List index out of bounds (<i>)", a conversion error), or empty; what it did
    // before the error stays.
    [[nodiscard]] std::string RefreshSelectedSymbol();
    void Fail(const std::string& message);
    void LeaveMirror();
    void ShowServerIndex();
    void SetStatus(const char* text);
    // before holds the ledger's counts as the pass found them.
    void ApplyAlarmPass(const AlarmPassResult& result, const PositionTable& before);
    void SaveLedgerAfterChange();
    void SaveLedger();
    // Failed saving steps, to the user or (for a request) to the error log and unattendedErrors.
    void ReportSaveFailures(const QStringList& failures, StopCause cause);
    // A file that exists but could not be read at start-up: kept, and the error says so.
    void KeepUnreadable(UnreadableFile& file, const std::string& path, const std::string& error);
    void StartHistory();
    void RecordHistory(const AlarmPassResult& result, const PositionTable& before);
    // "Clear": the units of every row it empties end in the history as cleared trips.
    void RecordClear();
    void SaveAlarmLog();
    // Adds lines after the log's last, the oldest leaving past kAlarmLogLines.
    void AppendAlarmLog(const QStringList& lines);
    void SaveSettingsFile();
    // Writes the records' files into every terminal. One error-log line per failed terminal but
    // the last, whose error is given back to end the poll; empty when every terminal took them.
    [[nodiscard]] std::string ExportTerminalFiles(const SignalList& records);
    void DeleteFilesOf(const TerminalEntry& entry);
    // The signal files a run that did not end cleanly left behind.
    void DeleteLeftoverSignalFiles();
    // After a terminal's directory changed from oldPath: its files there go, unless another row
    // still feeds that folder.
    void LeaveTerminalFolder(const std::string& oldPath);
    void ReportSkippedSymbols(const std::vector<std::string>& symbols);
    void NoteFileListError(const std::string& error);
    void StartupError(const std::string& message);
    void LogError(const std::string& message, const std::string& payload);
    // Tells the user once when the error log could not be rotated (error empty: it could).
    void NoteErrorLogRotation(const std::string& error);
    // The payload of the poll in hand; empty when its fetch failed.
    const std::string& PayloadText() const;
    // A file the client writes.
    std::string PathOf(const char* fileName) const { return env_.dataDir + fileName; }

    SessionEnvironment env_;
    Translator translator_;
    orvanel::Settings settings_;
    int selectedTerminal_ = 0;
    MirrorList mirrors_;
    PositionTable positions_;
    SignalList records_;
    std::vector<std::string> symbols_;
    int selected_ = -1;
    SymbolView view_;
    // The field's design text stands until the slider first moves away from its position.
    std::string perLampText_ = "0.03125";
    std::vector<PositionRow> rows_;
    QString alarmLog_;
    // Lines in alarmLog_; an empty log has none.
    int alarmLogLines_ = 0;
    QString helpText_;
    QString expertHelpText_;
    std::string status_;
    // Set when the start-up refresh failed and kept until a mirror answers: "Disconnect!" then
    // also names the file that lists the mirrors, which a new user must point elsewhere.
    std::string mirrorListHint_;
    int shownServerIndex_ = 0;
    // The payload of the poll in hand, for its error-log lines; empty when the fetch failed.
    std::shared_ptr<const std::string> payload_;
    int staleCount_ = 0;
    int failureStreak_ = 0;
    // Set once a poll's Signal call has returned; the error log's date separator follows it.
    bool dateSeparatorSet_ = false;
    // A failed ledger write is shown once until a write succeeds again.
    bool ledgerWriteFailing_ = false;
    // A ledger write held for the first paint (SessionEnvironment::waitForFirstPaint).
    bool firstPaintDone_ = false;
    bool ledgerWriteHeld_ = false;
    // A failed rotation of the error log has been told.
    bool errorLogRotationFailing_ = false;
    // The signal files this run has written, and those a killed run left, by their list.
    WrittenSignalFiles writtenFiles_;
    bool fileListFailing_ = false;
    // Symbols already reported as not written this run (raw bytes).
    std::set<std::string> reportedSkips_;
    QStringList startupErrors_;
    // The ledger and the alarm log when they existed but could not be read.
    UnreadableFile unreadableLedger_;
    UnreadableFile unreadableAlarmLog_;
    // log.txt being read: nullopt when it does not exist; an empty text when it cannot be read.
    struct ReadLog {
        bool exists = false;
        // Its newest kAlarmLogLines lines, and how many that is.
        std::optional<QString> lines;
        int count = 0;
    };
    std::future<ReadLog> alarmLogRead_;
    std::unique_ptr<HttpClient> http_;
    std::unique_ptr<PollEngine> poll_;
    std::unique_ptr<HistoryStore> history_;
    QTimer* timer_ = nullptr;
    bool started_ = false;
    bool pollingStarted_ = false;
    bool shutDown_ = false;
};

}  // namespace orvanel
