// The session's files: the saving steps of a save and of the shutdown.
#include "session/Session.h"

#include <QTimer>
#include <exception>

#include "base/AtomicFile.h"
#include "base/Error.h"
#include "feed/PollEngine.h"
#include "i18n/ValueLines.h"
#include "settings/Settings.h"

namespace orvanel {

namespace {

QString Text(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes);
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

void Session::SetAlarmLog(const QString& text) {
    // A client left running for months would otherwise hold every alarm it ever raised; each
    // step stays in the history for as long as that keeps anything.
    // What the user typed replaces what was read, however late the read.
    TakeAlarmLog();
    alarmLog_ = NewestLines(text, kAlarmLogLines, &alarmLogLines_);
}

void Session::AppendAlarmLog(const QStringList& lines) {
    // In place, and only the lines that leave are looked for: the log is a third of a megabyte
    // after a year, and a poll with alarms should not copy or scan it whole.
    TakeAlarmLog();
    for (const QString& line : lines) {
        if (alarmLogLines_ > 0) {
            alarmLog_ += u'\n';
        }
        alarmLog_ += line;
        ++alarmLogLines_;
    }
    if (alarmLogLines_ > kAlarmLogLines) {
        qsizetype at = -1;
        for (int leaving = alarmLogLines_ - kAlarmLogLines; leaving > 0; --leaving) {
            at = alarmLog_.indexOf(u'\n', at + 1);
        }
        alarmLog_.remove(0, at + 1);
        alarmLogLines_ = kAlarmLogLines;
    }
}

void Session::SaveAlarmLog() {
    TakeAlarmLog();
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

}  // namespace orvanel
