#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ExpectedLedger.h"
#include "SoakMarket.h"
#include "SoakSchedule.h"

namespace orvanel::soak {

struct MirrorOptions {
    std::uint32_t seed = 1;
    int symbols = 8;
    // Largest move of a signal between good replies; keep it at most the client's threshold so
    // the expected ledger holds however often the client refreshes (see ExpectedLedger).
    double maxStep = 0.09;
    // The client's alarm threshold, for the expected ledger; nullopt for lamp number "None".
    std::optional<double> threshold = 0.09375;
    // 0 for the seeded storm of failures; otherwise every failEvery-th reply fails (SoakSchedule).
    int failEvery = 0;
};

// What the mirror has served so far.
struct MirrorTally {
    // SOAP requests answered (or dropped), in order.
    int requests = 0;
    // Per ReplyKind, indexed by its number.
    std::vector<int> kinds = std::vector<int>(kReplyKinds, 0);
    // Requests whose kind ends the client's poll as "Disconnect!" with an error-log line.
    int disconnects = 0;
    PositionTable expectedLedger;
    bool expectedLedgerSettles = true;
    // Connections still being served (a stall waits for its client to give up).
    int openConnections = 0;
};

// A mirror of the signal service on 127.0.0.1 that answers SOAP requests by a seeded schedule
// (SoakSchedule) with good snapshots of a walking market or with one of ten faults, and keeps
// the ledger the good replies alone lead to. GET /webservice/server.txt names the mirror itself,
// GET /ver.txt answers the program's version, and GET /soak/state answers StateText(), so a driver
// can also run the mirror in a process of its own (soak_mirror) and keep its memory out of the
// client's.
class MisbehavingMirror {
public:
    explicit MisbehavingMirror(MirrorOptions options = {});
    ~MisbehavingMirror();
    MisbehavingMirror(const MisbehavingMirror&) = delete;
    MisbehavingMirror& operator=(const MisbehavingMirror&) = delete;

    int Port() const { return port_; }
    std::string Base() const;
    MirrorTally Tally() const;
    // "requests=N disconnects=N good=N drop=N ... ledger=0:1,3:-2 settles=1", one line.
    std::string StateText() const;

private:
    struct Connection;
    void Serve();
    void Handle(int fd);
    void Answer(int fd, const std::string& request);
    void AnswerSoap(int fd);
    void ReapFinished();

    MirrorOptions options_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;
    SoakSchedule schedule_;
    SoakMarket market_;
    ExpectedLedger ledger_;
    MirrorTally tally_;
    std::uint32_t junkSeed_;

    std::vector<std::unique_ptr<Connection>> connections_;
    std::thread thread_;
};

}  // namespace orvanel::soak
