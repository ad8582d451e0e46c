#pragma once

#include <QDateTime>
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "feed/HttpClient.h"
#include "feed/SoapClient.h"
#include "signal/SignalRecord.h"

namespace orvanel {

class MirrorList;

// Status line texts of a poll.
inline constexpr const char* kStatusConnected = "Connected!";
inline constexpr const char* kStatusDataError = "Data Error!";
inline constexpr const char* kStatusDisconnect = "Disconnect!";

// The symbol list as a poll leaves it.
struct SymbolListUpdate {
    std::vector<std::string> items;
    // True when the count or any item changed; the window then selects item 0.
    bool changed = false;
};

// Brings the symbol list in step with the records: one item per record, item i the short symbol
// of record i.
SymbolListUpdate UpdateSymbolList(const std::vector<std::string>& items, const SignalList& records);

// Appends line and one LF to the file at path, creating it when missing. The file only grows,
// so it is appended to, not replaced. Throws Error("Cannot open file <path>") on failure.
void AppendErrorLog(const std::string& path, const std::string& line);

// The integer of a text the way the diagnostics field reads it (blanks before it allowed, an
// optional sign, decimal digits, within 32 bits). Throws Error("'<text>' is not a valid integer
// value").
int ParseIntegerText(const std::string& text);

// What the window supplies to a poll. Unset hooks are skipped. Every hook may throw; the poll
// treats that like any poll error.
struct PollHooks {
    std::function<void(const std::string& text)> setStatus;
    // Shows ServerIndex in the diagnostics index label.
    std::function<void(int serverIndex)> showServerIndex;
    // The terminal directory field; the export runs only when it is not empty.
    std::function<std::string()> terminalDirectory;
    std::function<void(const std::string& directory, const SignalList& records)> exportSignalFiles;
    // The symbol list's items now; when unset, the items last applied by the poll.
    std::function<std::vector<std::string>()> symbolItems;
    std::function<void(const SymbolListUpdate& update)> applySymbolList;
    // Refreshes the selected symbol's display (and runs the alarm pass).
    std::function<void()> refreshDisplay;
    // The interface language index (0 Chinese, 1 English); format = index + 1.
    std::function<int()> languageIndex;
    // The clock of error-log lines.
    std::function<QDateTime()> now;
};

// The poll cycle. Lives on the GUI thread; the network runs on workers, so Timer1Timer returns
// at once and the rest of the poll runs when the reply arrives. A tick while a poll is in flight
// is skipped, so polls never overlap.
class PollEngine : public QObject {
    Q_OBJECT
public:
    // mirrors must outlive the engine. appDirectory ends with "/"; the error log lives there.
    PollEngine(MirrorList& mirrors, std::string appDirectory, QObject* parent = nullptr);
    ~PollEngine() override;

    void SetHooks(PollHooks hooks) { hooks_ = std::move(hooks); }
    PollHooks& Hooks() { return hooks_; }
    // Limits of the SOAP call (clamped to 1000 ... 60000 ms when applied).
    void SetTimeouts(SoapTimeouts timeouts) { timeouts_ = timeouts; }
    void SetClientString(std::string text) { clientString_ = std::move(text); }

    // One poll. Skipped (returns false) while another poll is in flight.
    bool Timer1Timer();
    bool PollInFlight() const { return inFlight_; }

    // The diagnostics override: sets ServerIndex to the field's integer, shows it and polls at
    // once (the poll is skipped when one is in flight; the next tick uses the new index).
    // Throws Error for a text that is not an integer, leaving the index as it was.
    void OverrideServerIndex(const std::string& text);

    const SignalList& Signals() const { return signalList_; }
    void SetSignals(SignalList records) { signalList_ = std::move(records); }
    int StaleTickCount() const { return staleTickCount_; }
    // Polls in a row on the current mirror that ended as "Disconnect!".
    int FailureStreak() const { return failureStreak_; }
    std::string ErrorLogPath() const { return appDirectory_ + "error_log.txt"; }
    HttpClient& Http() { return http_; }

    // Failed polls in a row after which the mirror is left.
    static constexpr int kMaxFailures = 4;

signals:
    // A poll has ended, whatever its outcome.
    void pollFinished();

private:
    void OnReply(SoapResult result);
    void Accept(const std::string& payload);
    void Fail(const std::string& message);
    void LeaveMirror();
    void Finish();
    void ShowIndex();
    QDateTime Now() const;

    MirrorList& mirrors_;
    std::string appDirectory_;
    PollHooks hooks_;
    SoapTimeouts timeouts_;
    std::string clientString_;
    SignalList signalList_;
    std::vector<std::string> lastItems_;
    std::string payload_;
    int staleTickCount_ = 0;
    int failureStreak_ = 0;
    bool inFlight_ = false;
    HttpClient http_;
    std::unique_ptr<HelloWorldPortType> proxy_;
};

}  // namespace orvanel
