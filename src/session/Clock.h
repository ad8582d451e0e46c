#pragma once

#include <QDateTime>
#include <memory>

namespace orvanel {

// The program's one source of the current local time. Everything that stamps a time (error-log
// lines, alarm steps) asks this object, so a test can hand in a clock of its own and know
// exactly what will be written.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime Now() const;

    // The clock of the running system, shared by everyone who needs no other.
    static std::shared_ptr<const Clock> System();
};

// A clock that shows the time it was set to until it is set again.
class FixedClock : public Clock {
public:
    explicit FixedClock(QDateTime now) : now_(std::move(now)) {}
    QDateTime Now() const override { return now_; }
    void Set(QDateTime now) { now_ = std::move(now); }

private:
    QDateTime now_;
};

}  // namespace orvanel
