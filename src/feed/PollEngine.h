#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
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

// The transport half of the poll cycle: one call of the signal service's "Signal" operation on
// the current mirror at a time. Lives on the GUI thread; the network runs on workers, so Start
// returns at once and the reply arrives later. A start while a call is in flight is skipped, so
// polls never overlap. What a reply means is decided by its owner.
class PollEngine : public QObject {
    Q_OBJECT
public:
    // mirrors must outlive the engine.
    explicit PollEngine(MirrorList& mirrors, QObject* parent = nullptr);
    ~PollEngine() override;

    // Limits of the SOAP call (clamped to 1000 ... 60000 ms when applied).
    void SetTimeouts(SoapTimeouts timeouts) { timeouts_ = timeouts; }
    void SetClientString(std::string text) { clientString_ = std::move(text); }

    // Binds the current mirror's endpoint and calls Signal with format. done runs on this thread
    // with the result, also when the call could not be started (a mirror line that is not a web
    // address); the poll counts as in flight until done has returned, and pollFinished follows
    // it. Skipped (returns false, done is dropped) while another poll is in flight.
    bool Start(int format, std::function<void(SoapResult)> done);
    bool PollInFlight() const { return inFlight_; }
    // Drops the poll in flight: its transfer is aborted and its done never runs (nor does
    // pollFinished for it), so the next Start goes out at once. Does nothing between polls.
    void CancelInFlight();
    HttpClient& Http() { return http_; }

    // The request Start(format) would send with mirrors standing as the given list, or none
    // when its current line is no web address; for a call sent ahead of Start on another
    // thread, so it holds copies of this engine's settings, not the engine.
    std::function<std::optional<HttpRequest>(const MirrorList&)> RequestFor(int format) const;
    // request was sent on this engine's behalf ahead of its next Start (at start-up, straight
    // after the mirror list came in). A Start that would send the very same request takes that
    // call's reply, handed over with EarlyCallAnswered, instead of calling again; any other
    // Start forgets it and calls as usual.
    void ExpectEarlyCall(HttpRequest request);
    void EarlyCallAnswered(HttpResponse response);

signals:
    // A poll has ended, whatever its outcome.
    void pollFinished();

private:
    void Finish(SoapResult result);

    MirrorList& mirrors_;
    SoapTimeouts timeouts_;
    std::string clientString_;
    std::function<void(SoapResult)> done_;
    bool inFlight_ = false;
    // The call sent ahead, its reply once in, and whether the poll in flight waits for it.
    std::optional<HttpRequest> earlyRequest_;
    std::optional<HttpResponse> earlyReply_;
    bool waitingForEarly_ = false;
    HttpClient http_;
    std::unique_ptr<HelloWorldPortType> proxy_;
};

}  // namespace orvanel
