#include "feed/PollEngine.h"

#include "feed/MirrorList.h"

namespace orvanel {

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
