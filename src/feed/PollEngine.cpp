#include "feed/PollEngine.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "feed/MirrorList.h"
#include "signal/Error.h"
#include "signal/SignalConvert.h"

namespace orvanel {

SymbolListUpdate UpdateSymbolList(const std::vector<std::string>& items,
                                  const SignalList& records) {
    SymbolListUpdate update{items, false};
    if (update.items.size() != records.size()) {
        update.changed = true;
        update.items.assign(records.size(), std::string());
    }
    for (size_t i = 0; i < records.size(); ++i) {
        std::string symbol = ShortSymbol(records[i]);
        if (update.items[i] != symbol) {
            update.changed = true;
            update.items[i] = std::move(symbol);
        }
    }
    return update;
}

void AppendErrorLog(const std::string& path, const std::string& line) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        throw Error("Cannot open file " + path);
    }
    const std::string text = line + "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        throw Error("Cannot write file " + path);
    }
}

int ParseIntegerText(const std::string& text) {
    std::string_view digits(text);
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) {
        digits.remove_prefix(1);
    }
    const std::optional<int> value = ParseWholeNumber(digits);
    if (!value) {
        throw Error("'" + text + "' is not a valid integer value");
    }
    return *value;
}

PollEngine::PollEngine(MirrorList& mirrors, std::string appDirectory, QObject* parent)
    : QObject(parent),
      mirrors_(mirrors),
      appDirectory_(std::move(appDirectory)),
      clientString_(DefaultClientString()),
      http_(this) {}

PollEngine::~PollEngine() = default;

bool PollEngine::Timer1Timer() {
    if (inFlight_) {
        return false;
    }
    inFlight_ = true;
    payload_.clear();
    try {
        const std::string endpoint =
            MirrorBaseUrl(mirrors_.CurrentLine()) + "/webservice/server.php";
        proxy_ = BindSignalService(http_, false, endpoint);
        proxy_->SetTimeouts(timeouts_);
        const int format = (hooks_.languageIndex ? hooks_.languageIndex() : 0) + 1;
        proxy_->Signal(format, clientString_,
                       [this](SoapResult result) { OnReply(std::move(result)); });
    } catch (const std::exception& error) {
        proxy_.reset();
        Fail(error.what());
        Finish();
    }
    return true;
}

void PollEngine::OnReply(SoapResult result) {
    // Every poll binds afresh; the proxy of this one is done.
    proxy_.reset();
    try {
        if (!result.ok) {
            throw Error(result.error);
        }
        payload_ = std::move(result.value);
        Accept(payload_);
    } catch (const std::exception& error) {
        Fail(error.what());
    }
    Finish();
}

void PollEngine::Accept(const std::string& payload) {
    if (hooks_.setStatus) {
        hooks_.setStatus(kStatusConnected);
    }
    // An empty payload is judged before staleness: compared against held records it would only
    // fail the time conversion and keep the poll on a mirror that sends nothing.
    if (payload.empty()) {
        if (hooks_.setStatus) {
            hooks_.setStatus(kStatusDataError);
        }
        LeaveMirror();
        return;
    }
    if (!signalList_.empty()) {
        const std::string oldTime = ExtractField(signalList_.front(), "Time");
        const std::string newTime = ExtractField(payload, "Time");
        if (oldTime == newTime) {
            staleTickCount_ = (staleTickCount_ + 1) % 15;
            if (staleTickCount_ == 0) {
                LeaveMirror();
                ShowIndex();
                return;
            }
        }
        const QDateTime newer = ParseMarketTime(newTime);
        const QDateTime older = ParseMarketTime(oldTime);
        const qint64 minutes = std::llabs(newer.msecsTo(older)) / 60000;
        if (minutes > 0 && newer < older) {
            LeaveMirror();
            ShowIndex();
            return;
        }
    }
    failureStreak_ = 0;
    signalList_ = SplitRecords(payload);
    if (hooks_.terminalDirectory && hooks_.exportSignalFiles) {
        const std::string directory = hooks_.terminalDirectory();
        if (!directory.empty()) {
            hooks_.exportSignalFiles(directory, signalList_);
        }
    }
    const std::vector<std::string> items = hooks_.symbolItems ? hooks_.symbolItems() : lastItems_;
    const SymbolListUpdate update = UpdateSymbolList(items, signalList_);
    lastItems_ = update.items;
    if (hooks_.applySymbolList) {
        hooks_.applySymbolList(update);
    }
    if (hooks_.refreshDisplay) {
        hooks_.refreshDisplay();
    }
}

void PollEngine::Fail(const std::string& message) {
    // The window's hooks may throw here too; nothing may escape the poll.
    try {
        if (hooks_.setStatus) {
            hooks_.setStatus(kStatusDisconnect);
        }
        ShowIndex();
    } catch (const std::exception& error) {
        qWarning("Poll status could not be shown: %s", error.what());
    }
    try {
        AppendErrorLog(ErrorLogPath(), message + ", " + payload_ + ", " + FormatLogDateTime(Now()));
    } catch (const std::exception& error) {
        qWarning("%s", error.what());
    }
    // A mirror that keeps failing is left, as one that sends stale or empty data is.
    if (++failureStreak_ >= kMaxFailures) {
        LeaveMirror();
        try {
            ShowIndex();
        } catch (const std::exception& error) {
            qWarning("Poll status could not be shown: %s", error.what());
        }
    }
}

void PollEngine::LeaveMirror() {
    mirrors_.AdvanceMirror();
    failureStreak_ = 0;
}

void PollEngine::ShowIndex() {
    if (hooks_.showServerIndex) {
        hooks_.showServerIndex(mirrors_.ServerIndex());
    }
}

void PollEngine::Finish() {
    inFlight_ = false;
    emit pollFinished();
}

QDateTime PollEngine::Now() const {
    return hooks_.now ? hooks_.now() : QDateTime::currentDateTime();
}

void PollEngine::OverrideServerIndex(const std::string& text) {
    const int index = ParseIntegerText(text);
    mirrors_.SetServerIndex(index);
    failureStreak_ = 0;
    ShowIndex();
    Timer1Timer();
}

}  // namespace orvanel
