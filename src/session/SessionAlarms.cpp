// The display of the selected symbol, the position ledger and the alarm pass.
#include "session/Session.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "base/LocaleConvert.h"
#include "i18n/ProgramTexts.h"

namespace orvanel {

namespace {

QString Text(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes);
}

constexpr const char* kTrayHintPrefix = "Orvanel--";

}  // namespace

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
    // The counts before the pass tell the history which side each close step closed.
    const PositionTable before = positions_;
    const AlarmPassResult result =
        RunAlarmPass(records_, positions_, threshold, AlarmPromptTexts(translator_));
    // The pass's steps, lines, sounds and the window's return all stand even when a later
    // record ended it with an error.
    ApplyAlarmPass(result, before);
    if (!result.error.empty()) {
        return result.error;
    }
    view_.trayHint = kTrayHintPrefix + symbols_[static_cast<std::size_t>(i)];
    return {};
}

void Session::ApplyAlarmPass(const AlarmPassResult& result, const PositionTable& before) {
    rows_ = result.rows;
    emit positionsChanged();
    RecordHistory(result, before);
    if (!result.steps.empty()) {
        const QDateTime when = env_.clock->Now();
        QStringList lines;
        for (const AlarmStep& step : result.steps) {
            lines << Text(step.line);
        }
        AppendAlarmLog(lines);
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
    // A step of the start-up poll: the write and its sync to disk follow the first paint, a few
    // milliseconds later (the same step is taken again from the old file should the program
    // die in between).
    if (env_.waitForFirstPaint && !firstPaintDone_) {
        ledgerWriteHeld_ = true;
        return;
    }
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
    RecordClear();
    orvanel::ClearPositions(positions_, records_.size());
    rows_.clear();
    emit positionsChanged();
    SaveLedgerAfterChange();
}

void Session::RecordHistory(const AlarmPassResult& result, const PositionTable& before) {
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
        // A record steps at most once per pass, so its count now is the count after this step.
        const int after = positions_.Count(step.recordIndex);
        const HistoryOrderType type = OrderTypeOf(step.sound == AlarmSound::Close, after);
        // The unit the step opened, or the one it closed: long while the count was above 0.
        const int was = before.Count(step.recordIndex);
        HistoryOrderType side = type;
        if (type == HistoryOrderType::Close) {
            side = was > 0 ? HistoryOrderType::Buy : HistoryOrderType::Sell;
        }
        steps.push_back({ExtractField(records_[i], "Symbol"), type, after,
                         ExtractField(records_[i], "Price"), ExtractField(records_[i], "Time"),
                         step.recordIndex, side});
    }
    history_->AppendAlarmSteps(env_.clock->Now().toMSecsSinceEpoch(), std::move(steps));
}

void Session::RecordClear() {
    if (!history_) {
        return;
    }
    // Each row that held units: the history ends them at the price the row shows now.
    std::vector<HistoryAlarmInput> steps;
    const std::size_t rows =
        std::min(records_.size(), static_cast<std::size_t>(PositionTable::kEntries));
    for (std::size_t i = 0; i < rows; ++i) {
        const int row = static_cast<int>(i);
        if (positions_.Count(row) == 0) {
            continue;
        }
        steps.push_back({ExtractField(records_[i], "Symbol"), HistoryOrderType::Clear, 0,
                         ExtractField(records_[i], "Price"), ExtractField(records_[i], "Time"), row,
                         std::nullopt});
    }
    if (!steps.empty()) {
        history_->AppendAlarmSteps(env_.clock->Now().toMSecsSinceEpoch(), std::move(steps));
    }
}

std::string Session::SelectedSymbolValue() const {
    if (selected_ < 0 || selected_ >= static_cast<int>(records_.size())) {
        return {};
    }
    return ExtractField(records_[static_cast<std::size_t>(selected_)], "Symbol");
}

}  // namespace orvanel
