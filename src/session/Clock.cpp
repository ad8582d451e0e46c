/*
 * Reads the local time from Qt and hands out one lazily made, process-wide shared clock.
 */
#include "session/Clock.h"

namespace orvanel {

QDateTime Clock::Now() const {
    return QDateTime::currentDateTime();
}

std::shared_ptr<const Clock> Clock::System() {
    static const std::shared_ptr<const Clock> system = std::make_shared<Clock>();
    return system;
}

}  // namespace orvanel
