// orvanel-service: one mirror of the signal service, for development, tests and demos.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <iostream>

#include "base/Error.h"
#include "service/RedisLink.h"
#include "service/ServiceOptions.h"
#include "service/SignalServer.h"

int main(int argc, char* argv[]) {
    using namespace orvanel::service;

    ServiceOptions options;
    try {
        options = ParseServiceOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const orvanel::Error& error) {
        std::cerr << "orvanel-service: " << error.what() << "\nTry 'orvanel-service --help'.\n";
        return 2;
    }
    if (options.help) {
        std::cout << ServiceUsage();
        return 0;
    }

    // Blocked before any thread exists, so every thread inherits the mask and the signals are
    // taken only by sigwait below; stopping the server from a signal handler would not be safe.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Every connection is a descriptor; slow or idle clients by the thousand must not exhaust
    // the default soft limit of 1024 while the hard limit allows more.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    std::unique_ptr<SignalServer> server;
    try {
        server = std::make_unique<SignalServer>(options);
    } catch (const orvanel::Error& error) {
        // A replay file that cannot be used is a bad option value.
        std::cerr << "orvanel-service: " << error.what() << "\n";
        return 2;
    }
    if (server->SkippedReplayLines() > 0) {
        std::cerr << "orvanel-service: skipped " << server->SkippedReplayLines() << " line(s) of "
                  << options.replayFile << " that are not 'timestamp,symbol,price'\n";
    }
    try {
        server->Start();
    } catch (const orvanel::Error& error) {
        std::cerr << "orvanel-service: " << error.what() << "\n";
        return 1;
    }
    std::string addresses;
    for (size_t i = 0; i < options.listens.size(); ++i) {
        addresses += (i ? " and " : "") + server->BaseUrl(i);
    }
    std::string source;
    if (options.follow) {
        source = " (following " + RedisUrl(*options.follow) + ")";
    } else if (!options.replayFile.empty()) {
        source = " (replaying " + options.replayFile + ")";
    } else {
        source = " (simulated prices, seed " + std::to_string(server->Seed()) + ")";
    }
    if (options.publish) {
        source += ", publishing to " + RedisUrl(*options.publish);
    }
    const auto snapshot = server->CurrentSnapshot();
    std::cerr << "orvanel-service: serving "
              << (snapshot ? std::to_string(snapshot->payload.size()) + "-byte payloads"
                           : std::string("signals"))
              << " on " << addresses << source << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    if (options.verbose) {
        std::cerr << "orvanel-service: stopping on signal " << received << std::endl;
    }
    server->Stop();
    return 0;
}
