#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/Clock.h"

namespace orvanel {
class TForm1;
}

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
    // 0 for the mirror's seeded storm of failures; otherwise every failEvery-th reply fails.
    int failEvery = 0;
    // The largest move of a signal between good replies; 0 for the mirror's own.
    double maxStep = 0;
    // The client's clock (error-log lines, alarm steps, history rows); null for the system's.
    std::shared_ptr<const Clock> clock;
    // Called before each poll after the start-up one with the number the poll will have, e.g.
    // to move the clock on.
    std::function<void(int poll)> beforePoll;
    // Polls after which a checkpoint is taken (the last poll always is).
    std::vector<int> checkpoints;
    // Later checkpoints wait (up to 15 s) for the descriptors and threads to come down to the
    // first checkpoint's before they count them.
    bool settleToFirstCheckpoint = false;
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
    std::string threadNames;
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
    // The directory of the files the client writes, and the window, for a look of one's own.
    std::string dataDir;
    TForm1* form = nullptr;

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

// The time from starting the session and making the window (as the program does) over the files
// in dataDir (with the shipped files beside them, as prepareAppDir leaves them) to the paint of
// the signals its start-up poll brought, in milliseconds; the mirror of options is started for it
// alone. Needs a QApplication and InitHttpGlobal.
double MeasureStartupMs(const SoakRunOptions& options, const std::string& dataDir);

// Resident set size, open descriptors and threads of this process (0 when unreadable).
long ResidentKiBOfSelf();
int OpenFdsOfSelf();
std::string DescribeFdsOfSelf();
int ThreadsOfSelf();

// The value of "name=" in a state line of the soak mirror; nullopt when absent.
std::optional<std::string> StateField(const std::string& state, const std::string& name);

}  // namespace orvanel::soak
