#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace orvanel {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the GUI thread, so a stop request from the
// system saves everything like closing the window does. The handlers only write one byte into a
// socket pair (all a signal handler may safely do); the notifier reads it in the event loop.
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

    std::unique_ptr<QSocketNotifier> notifier_;
    bool installed_ = false;
};

}  // namespace orvanel
