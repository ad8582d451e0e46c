#include "feed/PollEngine.h"

#include <charconv>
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

PollEngine::PollEngine(MirrorList& mirrors, QObject* parent)
    : QObject(parent), mirrors_(mirrors), clientString_(DefaultClientString()), http_(this) {}

PollEngine::~PollEngine() = default;

bool PollEngine::Start(int format, std::function<void(SoapResult)> done) {
    if (inFlight_) {
        return false;
    }
    inFlight_ = true;
    done_ = std::move(done);
    try {
        const std::string endpoint =
            MirrorBaseUrl(mirrors_.CurrentLine()) + "/webservice/server.php";
        proxy_ = BindSignalService(http_, false, endpoint);
        proxy_->SetTimeouts(timeouts_);
        proxy_->Signal(format, clientString_,
                       [this](SoapResult result) { Finish(std::move(result)); });
    } catch (const std::exception& error) {
        SoapResult failed;
        failed.ok = false;
        failed.error = error.what();
        Finish(std::move(failed));
    }
    return true;
}

void PollEngine::Finish(SoapResult result) {
    // Every poll binds afresh; the proxy of this one is done.
    proxy_.reset();
    std::function<void(SoapResult)> done = std::move(done_);
    done_ = nullptr;
    if (done) {
        done(std::move(result));
    }
    inFlight_ = false;
    emit pollFinished();
}

}  // namespace orvanel
