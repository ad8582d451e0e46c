#pragma once

#include <QObject>
#include <memory>

namespace orvanel {

// The system's requests to stop the program: SIGTERM, SIGINT and SIGHUP on Linux; on Windows the
// console's control events, the end of the user's session (WM_QUERYENDSESSION/WM_ENDSESSION) and
// a WM_CLOSE that is not the user closing the window (what taskkill without /F sends).
//
// Catches SIGTERM, SIGINT and SIGHUP (Windows: the console's control events) for the rest of the
// process: the first thing main does, so a stop request that comes before the window exists is kept
// rather than killing the client half-way through its start-up. The handler only records the
// request (all a signal handler may safely do); ShutdownSignals hands it to the event loop. False
// when the handlers could not be installed. Unblocks the three signals once the handlers are in
// place, so one that arrived while they were blocked (the launcher blocks them before the client is
// loaded) is taken now. Further calls do nothing.
bool CatchStopSignals();
// A stop signal has arrived since CatchStopSignals (or a ShutdownSignals object) installed the
// handlers. Before the start-up sequence has begun, the caller simply ends with status 0.
bool StopSignalArrived();

// Turns SIGTERM, SIGINT and SIGHUP (Windows: the stop requests above, with the number of the
// message or control event) into a Qt signal on the GUI thread, so a stop request from the
// system saves everything like closing the window does. The handlers only write one byte into a
// socket pair; the notifier reads it in the event loop, so a request that arrived before this
// object existed is delivered as soon as the loop runs. Handlers installed by CatchStopSignals
// stay for the life of the process (a second signal during the shutdown cannot cut it short);
// ones this object installed itself are removed with it.
class ShutdownSignals : public QObject {
    Q_OBJECT
public:
    explicit ShutdownSignals(QObject* parent = nullptr);
    ~ShutdownSignals() override;

    // False when the socket pair or a handler could not be set up.
    bool Installed() const { return installed_; }

signals:
    void shutdownRequested(int signalNumber);

private:
    void OnReadable();

    // What watches for the requests: the socket pair's notifier, or the native event filter.
    std::unique_ptr<QObject> watch_;
    bool installed_ = false;
    bool ownHandlers_ = false;
};

}  // namespace orvanel
