#include <gtest/gtest.h>

#include <QThreadPool>
#include <filesystem>
#include <string>

#include "GuiFixture.h"
#include "SoakDriver.h"

namespace orvanel::soak {
namespace {

// Shipped files as the build installs them, and a mirror list naming the soak mirror alone.
void PrepareAppDir(const std::string& appDir, const std::string& mirrorBase) {
    namespace fs = std::filesystem;
    for (const fs::directory_entry& entry : fs::directory_iterator(ORVANEL_DATA_DIR)) {
        if (entry.is_regular_file()) {
            fs::copy_file(entry.path(), fs::path(appDir) / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        }
    }
    ASSERT_TRUE(guitest::WriteBytes(appDir + "server.txt", mirrorBase + "\r\n"));
}

int Kind(const SoakCheckpoint& point, const char* name) {
    return std::stoi(StateField(point.mirrorState, name).value_or("-1"));
}

// 300 polls of the seeded schedule: every fault of the mirror comes several times, between
// 70 % good replies. Poll 100 is the reference for descriptors and threads: by then every kind
// of reply has been through the client at least once.
TEST(ShortSoak, EveryFaultEndsCleanlyAndTheLedgerFollowsTheGoodRepliesAlone) {
    // Idle threads of Qt's shared pool (the terminal search runs there) leave it at once instead
    // of 30 s on, so a pooled thread between two tasks is not counted as one the client kept.
    QThreadPool::globalInstance()->setExpiryTimeout(50);
    SoakRunOptions options;
    options.mirrorProgram = ORVANEL_SOAK_MIRROR;
    // A seed whose first 100 polls hold every fault at least twice.
    options.seed = 12;
    options.polls = 300;
    options.openLamps = 3;
    options.checkpoints = {100};
    options.settleToFirstCheckpoint = true;
    options.prepareAppDir = PrepareAppDir;
    const SoakRunResult run = RunSoak(options);
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.checkpoints.size(), 2u);
    const SoakCheckpoint& reference = run.checkpoints[0];
    const SoakCheckpoint& last = run.checkpoints[1];
    SCOPED_TRACE(last.mirrorState);

    // The run went through the whole schedule, one request per poll, every fault included.
    EXPECT_EQ(last.mirrorRequests, 300);
    for (const char* kind : {"drop", "reset", "stall", "junk", "empty", "stale", "older", "fault",
                             "oversized", "unterminated"}) {
        EXPECT_GT(Kind(reference, kind), 0) << kind;
    }

    // Every poll that ended as "Disconnect!" wrote exactly one error-log line, and only those:
    // stale, older and empty replies write none.
    for (const SoakCheckpoint& point : run.checkpoints) {
        SCOPED_TRACE(point.poll);
        EXPECT_EQ(point.disconnectPolls, point.mirrorDisconnects);
        EXPECT_EQ(point.errorLogLines, point.mirrorDisconnects);
        EXPECT_TRUE(point.expectedLedgerSettles);
        EXPECT_EQ(point.ledger, point.expectedLedger);
    }
    EXPECT_NE(last.expectedLedger, "") << "a flat ledger would show nothing";

    // Nothing held open and no thread left behind by any failure.
    EXPECT_EQ(last.openFds, reference.openFds) << reference.fdTargets << "\nthen\n"
                                               << last.fdTargets;
    EXPECT_EQ(last.threads, reference.threads) << reference.threadNames << "\nthen\n"
                                               << last.threadNames;
    // A failed poll is the status line's and the error log's business, never a dialog's.
    EXPECT_EQ(last.messages, 0);
}

}  // namespace
}  // namespace orvanel::soak

int main(int argc, char** argv) {
    return orvanel::guitest::RunGuiTests(argc, argv);
}
