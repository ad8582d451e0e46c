#include "feed/PollEngine.h"

#include <utility>

#include "feed/MirrorList.h"
#include "feed/WebAddress.h"

namespace orvanel {

PollEngine::PollEngine(MirrorList& mirrors, QObject* parent)
    : QObject(parent), mirrors_(mirrors), clientString_(DefaultClientString()), http_(this) {}

PollEngine::~PollEngine() = default;

namespace {

std::string SignalEndpoint(const MirrorList& mirrors) {
    return MirrorBaseUrl(mirrors.CurrentLine()) + "/webservice/server.php";
}

}  // namespace

std::function<std::optional<HttpRequest>(const MirrorList&)> PollEngine::RequestFor(
    int format) const {
    return [body = BuildSignalRequest(format, clientString_),
            timeouts = timeouts_](const MirrorList& mirrors) -> std::optional<HttpRequest> {
        const std::string endpoint = SignalEndpoint(mirrors);
        if (!IsWebAddress(endpoint)) {
            return std::nullopt;
        }
        return MakeSoapHttpRequest(endpoint, body, timeouts);
    };
}

void PollEngine::ExpectEarlyCall(HttpRequest request) {
    earlyRequest_ = std::move(request);
    earlyReply_.reset();
}

void PollEngine::EarlyCallAnswered(HttpResponse response) {
    if (waitingForEarly_) {
        waitingForEarly_ = false;
        Finish(ReadSignalReply(response));
    } else if (earlyRequest_) {
        earlyReply_ = std::move(response);
    }
}

bool PollEngine::Start(int format, std::function<void(SoapResult)> done) {
    // A call sent ahead counts for the first Start after it was announced, whatever that Start
    // does: a reply that waited through a skipped start would be a poll out of date.
    const std::optional<HttpRequest> early = std::exchange(earlyRequest_, std::nullopt);
    std::optional<HttpResponse> earlyReply = std::exchange(earlyReply_, std::nullopt);
    if (inFlight_) {
        return false;
    }
    inFlight_ = true;
    done_ = std::move(done);
    if (early) {
        if (const std::optional<HttpRequest> wanted = RequestFor(format)(mirrors_);
            wanted && *wanted == *early) {
            if (earlyReply) {
                Finish(ReadSignalReply(*earlyReply));
            } else {
                waitingForEarly_ = true;
            }
            return true;
        }
    }
    try {
        const std::string endpoint = SignalEndpoint(mirrors_);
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

void PollEngine::CancelInFlight() {
    // done_ still set means the reply has not been handed over yet; once Finish runs, the poll
    // is no longer the caller's to cancel.
    if (!inFlight_ || !done_) {
        return;
    }
    http_.AbortAll();
    proxy_.reset();
    done_ = nullptr;
    inFlight_ = false;
    // A call sent ahead that is still out is not waited for again.
    waitingForEarly_ = false;
    earlyRequest_.reset();
    earlyReply_.reset();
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
