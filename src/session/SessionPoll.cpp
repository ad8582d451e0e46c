// The poll and its verdict: a reply is judged, then taken whole or ended as a failure.
#include "session/Session.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>
#include <algorithm>
#include <exception>

#include "base/LocaleConvert.h"
#include "feed/ErrorLogLine.h"
#include "feed/PollEngine.h"
#include "session/ReplyVerdict.h"
#include "signal/SymbolList.h"

namespace orvanel {

bool Session::PollInFlight() const {
    return poll_ && poll_->PollInFlight();
}

bool Session::Poll() {
    if (!poll_) {
        return false;
    }
    return poll_->Start(ServiceFormat(), [this](SoapResult result) { OnReply(std::move(result)); });
}

void Session::TakeArrivedAnswers() {
    // The answers are queued calls to this object, the first poll's after the list's; handing
    // over the list's starts the poll, which takes the early reply the moment it is handed over.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

int Session::ServiceFormat() const {
    // The interface language travels to the service.
    return std::max(translator_.CurrentLanguageIndex(), 0) + 1;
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
        NoteErrorLogRotation(AppendErrorLog(
            ErrorLogPath(), message, payload,
            FormatLogDateTime(env_.clock->Now(), QLocale::system(), dateSeparatorSet_)));
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
}

void Session::NoteErrorLogRotation(const std::string& error) {
    if (error.empty()) {
        errorLogRotationFailing_ = false;
        return;
    }
    if (errorLogRotationFailing_) {
        return;
    }
    errorLogRotationFailing_ = true;
    // Every failed poll tries again, so this is said once until a rotation works. The line was
    // logged all the same; the log only grows past its size. LogError runs inside a poll, which
    // sends nothing to the user before it has returned.
    const QString text =
        QString::fromLocal8Bit(error + ". The error log " + ErrorLogPath() +
                               " keeps growing past its size until that file can be replaced.");
    QMetaObject::invokeMethod(
        this, [this, text] { emit noticeOccurred(text); }, Qt::QueuedConnection);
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

}  // namespace orvanel
