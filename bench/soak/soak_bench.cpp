// The long soak: polls back to back through the real window offscreen against the misbehaving
// mirror (a process of its own), with every network limit at its 1 s floor. Prints one line per
// checkpoint and a verdict against the targets: resident growth between the first and the last
// checkpoint at most 1 MB, descriptors and threads unchanged, no event-loop gap over 100 ms,
// and the window's ledger equal to the one the good replies alone lead to.
//
//   bench_soak [--polls N] [--checkpoints 1000,5000] [--lamps N] [--history on|off]
//              [--seed N] [--symbols N] [--data DIR] [--mirror PROGRAM]
//
// --lamps 0 is "None" (no alarms: the alarm log would otherwise grow by design); 3 gives the
// alarm threshold 0.09375 at the per-lamp value 0.03125, the ledger check's setting.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "BenchBasics.h"
#include "SoakBenchSupport.h"
#include "SoakDriver.h"
#include "feed/HttpClient.h"

namespace {

using orvanel::soak::Numbers;
using orvanel::soak::PrepareAppDir;
using orvanel::soak::SoakCheckpoint;

void Print(const SoakCheckpoint& point) {
    std::printf(
        "poll=%d rss_kib=%ld fds=%d threads=%d error_log_bytes=%ld error_log_lines=%d "
        "longest_gap_ms=%ld disconnect_polls=%d mirror_requests=%d mirror_disconnects=%d "
        "ledger_equal=%s ledger=%s expected=%s messages=%d\n",
        point.poll, point.residentKiB, point.openFds, point.threads, point.errorLogBytes,
        point.errorLogLines, point.longestGapMs, point.disconnectPolls, point.mirrorRequests,
        point.mirrorDisconnects, point.LedgerEqual() ? "yes" : "NO",
        point.ledger.empty() ? "flat" : point.ledger.c_str(),
        point.expectedLedger.empty() ? "flat" : point.expectedLedger.c_str(), point.messages);
    std::printf("  mirror: %s\n", point.mirrorState.c_str());
    std::fflush(stdout);
}

int Run(int argc, char** argv) {
    const orvanel::bench::Arguments args(argc, argv);
    orvanel::soak::SoakRunOptions options;
    options.mirrorProgram = args.Get("--mirror", ORVANEL_SOAK_MIRROR);
    options.polls = args.GetInt("--polls", 10000);
    options.checkpoints = Numbers(args.Get("--checkpoints", "1000"));
    options.openLamps = args.GetInt("--lamps", 0);
    options.keepHistory = args.Get("--history", "on") != "off";
    options.seed = static_cast<std::uint32_t>(args.GetInt("--seed", 1));
    options.symbols = args.GetInt("--symbols", 8);
    const std::string dataDir = args.Get("--data", ORVANEL_BENCH_DATA_DIR);
    options.prepareAppDir = [&dataDir](const std::string& appDir, const std::string& base) {
        PrepareAppDir(dataDir, appDir, base);
    };

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvanel"));
    orvanel::InitHttpGlobal();
    std::printf("soak: polls=%d lamps=%d history=%s seed=%u symbols=%d\n", options.polls,
                options.openLamps, options.keepHistory ? "on" : "off", options.seed,
                options.symbols);
    std::fflush(stdout);
    const orvanel::soak::SoakRunResult run = orvanel::soak::RunSoak(options, Print);
    if (!run.error.empty()) {
        std::fprintf(stderr, "soak: %s\n", run.error.c_str());
        return 1;
    }
    if (run.checkpoints.size() < 2) {
        return 0;
    }
    const SoakCheckpoint& first = run.checkpoints.front();
    const SoakCheckpoint& last = run.checkpoints.back();
    const long growth = last.residentKiB - first.residentKiB;
    const bool growthMet = growth <= 1024;
    const bool fdsMet = last.openFds == first.openFds;
    const bool threadsMet = last.threads == first.threads;
    const bool gapMet = last.longestGapMs <= 100;
    const bool ledgerMet = last.LedgerEqual() && last.expectedLedgerSettles;
    const bool logMet = last.errorLogLines == last.mirrorDisconnects &&
                        last.disconnectPolls == last.mirrorDisconnects;
    std::printf("growth poll %d -> %d: %ld KiB (target <= 1024 KiB: %s)\n", first.poll, last.poll,
                growth, growthMet ? "met" : "MISSED");
    std::printf("descriptors %d -> %d (unchanged: %s), threads %d -> %d (unchanged: %s)\n",
                first.openFds, last.openFds, fdsMet ? "met" : "MISSED", first.threads, last.threads,
                threadsMet ? "met" : "MISSED");
    std::printf("longest event-loop gap: %ld ms (target <= 100 ms: %s)\n", last.longestGapMs,
                gapMet ? "met" : "MISSED");
    std::printf("ledger equal to the good replies' alone: %s\n", ledgerMet ? "met" : "MISSED");
    std::printf("error-log lines == disconnect polls == mirror disconnects: %s (%d, %d, %d)\n",
                logMet ? "met" : "MISSED", last.errorLogLines, last.disconnectPolls,
                last.mirrorDisconnects);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_soak: %s\n", error.what());
        return 1;
    }
}
