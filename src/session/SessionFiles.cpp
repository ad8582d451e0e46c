// The session's files: the saving steps of a save and of the shutdown.
#include "session/Session.h"

#include <QTimer>
#include <exception>

#include "base/AtomicFile.h"
#include "base/Error.h"
#include "feed/PollEngine.h"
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

// The newest max lines of a memo's text; the text itself when it has no more.
QString NewestLines(const QString& text, int max) {
    qsizetype at = text.size();
    for (int breaks = 0; breaks < max; ++breaks) {
        at = at == 0 ? -1 : text.lastIndexOf(u'\n', at - 1);
        if (at < 0) {
            return text;
        }
    }
    return text.mid(at + 1);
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
    alarmLog_ = NewestLines(text, kAlarmLogLines);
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

}  // namespace orvanel
