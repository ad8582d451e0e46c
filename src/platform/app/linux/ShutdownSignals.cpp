/*
 * Carries stop signals from the handler to the Qt event loop through one process-wide socket pair.
 * The handler writes the signal's number to one end; a notifier on the other runs OnReadable,
 * which emits it. CatchStopSignals and the constructor both open the pair before installing
 * handlers, because the handler writes to it. After a successful CatchStopSignals, a
 * ShutdownSignals object only attaches its notifier.
 */
#include "platform/app/ShutdownSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace orvanel {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The handler writes to end 0 and the notifier reads end 1.
int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_arrived = 0;
// Installed by CatchStopSignals: kept until the process ends.
bool g_permanent = false;

extern "C" void OnSignal(int number) {
    // The write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    g_arrived = 1;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing can be done about a full pipe here; one pending byte is enough to shut down.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[0], &byte, 1);
    errno = savedErrno;
}

bool OpenPipe() {
    if (g_pipe[0] >= 0) {
        return true;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        return false;
    }
    // A full buffer must not stall the handler, and OnReadable's loop must end once the pair is
    // empty.
    for (int fd : g_pipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

bool InstallHandlers() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool installed = true;
    for (int number : kSignals) {
        // The call stands before installed, so one failure does not skip the remaining signals.
        installed = ::sigaction(number, &action, nullptr) == 0 && installed;
    }
    return installed;
}

}  // namespace

bool CatchStopSignals() {
    if (g_permanent) {
        return true;
    }
    if (!OpenPipe()) {
        return false;
    }
    g_permanent = InstallHandlers();
    if (g_permanent) {
        // The launcher blocked these before the client was loaded; one that arrived meanwhile
        // is pending and reaches the handler now.
        sigset_t stops;
        sigemptyset(&stops);
        for (int number : kSignals) {
            sigaddset(&stops, number);
        }
        ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    }
    return g_permanent;
}

bool StopSignalArrived() {
    return g_arrived != 0;
}

ShutdownSignals::ShutdownSignals(QObject* parent) : QObject(parent) {
    if (!OpenPipe()) {
        return;
    }
    auto notifier = std::make_unique<QSocketNotifier>(g_pipe[1], QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &ShutdownSignals::OnReadable);
    watch_ = std::move(notifier);
    if (g_permanent) {
        installed_ = true;
        return;
    }
    ownHandlers_ = true;
    installed_ = InstallHandlers();
}

ShutdownSignals::~ShutdownSignals() {
    if (!ownHandlers_) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : kSignals) {
        ::sigaction(number, &action, nullptr);
    }
    g_arrived = 0;
}

void ShutdownSignals::OnReadable() {
    unsigned char byte = 0;
    int last = 0;
    // Signals that piled up give one emission with the last number: SIGTERM (15) then SIGINT (2)
    // emits 2.
    while (::read(g_pipe[1], &byte, 1) == 1) {
        last = byte;
    }
    if (last != 0) {
        emit shutdownRequested(last);
    }
}

}  // namespace orvanel
