#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanel::soak {

// One soak run: the real window offscreen against the misbehaving mirror running as a process of
// its own (bench/soak_mirror), polls driven back to back.
struct SoakRunOptions {
    // The soak_mirror executable.
    std::string mirrorProgram;
    std::uint32_t seed = 1;
    int symbols = 8;
    // Polls in all, the start-up poll counted as poll 1.
    int polls = 300;
    // "Lamp number for open": 0 is "None" (no alarms, the alarm log stays as it is), otherwise
    // the number of lamps; the mirror's expected ledger uses the same threshold.
    int openLamps = 3;
    bool keepHistory = true;
    // Polls after which a checkpoint is taken (the last poll always is).
    std::vector<int> checkpoints;
    // Fills the empty application directory (a path ending in '/') with the shipped files and a
    // server.txt naming mirrorBase alone.
    std::function<void(const std::string& appDir, const std::string& mirrorBase)> prepareAppDir;
};

// What a checkpoint saw. Descriptors and threads are counted after the poll's transfer has
// ended and before the driver asks the mirror for its state.
struct SoakCheckpoint {
    int poll = 0;
    long residentKiB = 0;
    int openFds = 0;
    // "fd=target " for each descriptor, to see what a changed count holds.
    std::string fdTargets;
    int threads = 0;
    long errorLogBytes = 0;
    // Entries of the error log (an entry's message may span lines).
    int errorLogLines = 0;
    // Longest interval between two ticks of a 10 ms timer since the first poll after start-up.
    long longestGapMs = 0;
    // Polls that ended with "Disconnect!" on the status line.
    int disconnectPolls = 0;
    // What the mirror served so far.
    int mirrorRequests = 0;
    int mirrorDisconnects = 0;
    // The window's ledger and the one the good replies alone lead to ("i:count,...").
    std::string ledger;
    std::string expectedLedger;
    bool expectedLedgerSettles = false;
    // The mirror's state line as it stood.
    std::string mirrorState;
    // Messages the window showed (error reports and plain messages).
    int messages = 0;

    bool LedgerEqual() const { return ledger == expectedLedger; }
};

struct SoakRunResult {
    std::vector<SoakCheckpoint> checkpoints;
    // Empty when the run went through; otherwise why it stopped.
    std::string error;
};

// Runs the soak; needs a QApplication and InitHttpGlobal. onCheckpoint (may be empty) sees each
// checkpoint as it is taken.
SoakRunResult RunSoak(const SoakRunOptions& options,
                      const std::function<void(const SoakCheckpoint&)>& onCheckpoint = {});

// Resident set size, open descriptors and threads of this process (0 when unreadable).
long ResidentKiBOfSelf();
int OpenFdsOfSelf();
std::string DescribeFdsOfSelf();
int ThreadsOfSelf();

// The value of "name=" in a state line of the soak mirror; nullopt when absent.
std::optional<std::string> StateField(const std::string& state, const std::string& name);

}  // namespace orvanel::soak
