#pragma once

#include <QObject>
#include <memory>

namespace orvanel {

// Tells when the machine has woken from sleep, as the system announces it: logind's
// PrepareForSleep signal on the system bus on Linux, WM_POWERBROADCAST (PBT_APMRESUMEAUTOMATIC)
// on Windows. Where the announcement cannot be watched nothing is ever told.
class SleepWatcher : public QObject {
    Q_OBJECT
public:
    // The watcher of the system the program runs on.
    static std::unique_ptr<SleepWatcher> ForSystem(QObject* parent = nullptr);

    // Whether the watch is in place.
    bool Watching() const { return watching_; }

signals:
    void resumed();

protected:
    explicit SleepWatcher(QObject* parent) : QObject(parent) {}

    bool watching_ = false;
};

}  // namespace orvanel
