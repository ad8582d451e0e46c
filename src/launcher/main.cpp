// The program the user starts as "orvanel". Loading Qt takes the dynamic loader tens of
// milliseconds, and a SIGTERM, SIGINT or SIGHUP in that time would kill the client before any
// code of its own runs. This launcher needs no shared library, so it reaches main almost at once;
// it blocks the stop signals and becomes the client with execv. A blocked signal stays pending
// across execv, and the client unblocks the signals only once its handlers are installed, so a
// stop request from the first moment on is honoured instead of being fatal.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/Launcher.h"

int main(int argc, char** argv) {
    (void)argc;
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, nullptr);

    // The client is found from this file's own location, never from PATH or the environment,
    // so nothing outside can make the launcher start another program.
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::fprintf(stderr, "orvanel: cannot find its own executable: %s\n", std::strerror(errno));
        return 1;
    }
    self[length] = '\0';
    char* slash = std::strrchr(self, '/');
    if (slash == nullptr) {
        std::fprintf(stderr, "orvanel: its own executable has no folder: %s\n", self);
        return 1;
    }
    char client[PATH_MAX];
    const int written =
        std::snprintf(client, sizeof client, "%.*s/%s", static_cast<int>(slash - self), self,
                      orvanel::kClientFromLauncher);
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof client) {
        std::fprintf(stderr, "orvanel: the path of its folder is too long: %s\n", self);
        return 1;
    }
    if (setenv(orvanel::kLauncherPathVariable, self, 1) != 0) {
        std::fprintf(stderr, "orvanel: cannot pass its path on: %s\n", std::strerror(errno));
        return 1;
    }
    execv(client, argv);
    std::fprintf(stderr, "orvanel: cannot start %s: %s\n", client, std::strerror(errno));
    return 1;
}
