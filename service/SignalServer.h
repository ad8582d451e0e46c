#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "service/ServiceOptions.h"

namespace orvanel::service {

// What one tick of the market produced, shared read-only by every request of that tick so a
// reply is always one consistent payload.
struct Snapshot {
    std::uint64_t tick = 0;
    std::int64_t marketTime = 0;  // unix seconds, GMT
    std::string payload;
    // Built once per tick, sent as it stands to every caller.
    std::shared_ptr<const std::string> soapReply;
};

// One mirror: the HTTP endpoints on one or more listening sockets, all serving the same market,
// plus a ticker thread that moves it. Requests never wait for the ticker; they take the latest
// snapshot.
class SignalServer {
public:
    // Builds the market (reading a replay file when asked). Throws Error on a bad replay file.
    explicit SignalServer(ServiceOptions options);
    ~SignalServer();
    SignalServer(const SignalServer&) = delete;
    SignalServer& operator=(const SignalServer&) = delete;

    // Binds every listening address and starts serving on background threads. Returns the
    // first bound port (the chosen one when the options asked for port 0). Throws Error when
    // it cannot bind.
    int Start();
    // Stops accepting, finishes the requests in progress and joins all threads. Idempotent.
    void Stop();

    // The port of the index-th --listen address as bound.
    int Port(size_t index = 0) const;
    // "http://HOST:PORT" of the index-th address as bound.
    std::string BaseUrl(size_t index = 0) const;
    // Requests answered so far, refusals included.
    std::uint64_t RequestsAnswered() const;
    // The body of /webservice/server.txt.
    std::string MirrorListText() const;
    // The snapshot served now; nullptr while a follower has not received one yet.
    std::shared_ptr<const Snapshot> CurrentSnapshot() const;
    const ServiceOptions& Options() const;
    // Replay lines that were skipped as not being quotes (0 without a replay).
    int SkippedReplayLines() const;
    // The seed of the simulated prices (0 with a replay or when following).
    std::uint64_t Seed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvanel::service
