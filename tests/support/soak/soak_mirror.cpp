// The misbehaving mirror of the soak runs as a process of its own, so a driver can keep the
// mirror's memory and threads out of the client's figures.
//
//   soak_mirror [--seed N] [--symbols N] [--max-step X] [--threshold X|none] [--fail-every N]
//
// Prints "soak mirror on http://127.0.0.1:PORT" once it serves, answers until SIGINT or SIGTERM,
// then prints its state line (the same as GET /soak/state) and exits 0.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "MisbehavingMirror.h"

namespace {

double Number(const char* text, const char* name) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0') {
        throw std::runtime_error(std::string(name) + ": '" + text + "' is not a number");
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        orvanel::soak::MirrorOptions options;
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string name = argv[i];
            const char* value = argv[i + 1];
            if (name == "--seed") {
                options.seed = static_cast<std::uint32_t>(Number(value, "--seed"));
            } else if (name == "--symbols") {
                options.symbols = static_cast<int>(Number(value, "--symbols"));
            } else if (name == "--max-step") {
                options.maxStep = Number(value, "--max-step");
            } else if (name == "--fail-every") {
                options.failEvery = static_cast<int>(Number(value, "--fail-every"));
            } else if (name == "--threshold") {
                options.threshold = std::strcmp(value, "none") == 0
                                        ? std::nullopt
                                        : std::optional<double>(Number(value, "--threshold"));
            } else {
                std::fprintf(stderr, "soak_mirror: unknown option %s\n", name.c_str());
                return 2;
            }
        }
        if (options.symbols < 1 || options.symbols > 100) {
            std::fprintf(stderr, "soak_mirror: --symbols must be 1 ... 100\n");
            return 2;
        }
        // Blocked before the mirror starts its threads, so only sigwait below receives them.
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);

        orvanel::soak::MisbehavingMirror mirror(options);
        std::printf("soak mirror on %s\n", mirror.Base().c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&stops, &received);
        std::printf("%s\n", mirror.StateText().c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "soak_mirror: %s\n", error.what());
        return 1;
    }
}
