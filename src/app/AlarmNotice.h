#pragma once

#include <string>

#include "platform/app/DesktopNotifier.h"

namespace orvanel {

// The notice of an alarm line. priceText is the translated text that follows the symbol in the
// line (" price: "); the summary is what comes before it, or the whole line where it is missing.
// Bytes are in the system's character set.
AlarmNotice MakeAlarmNotice(const std::string& line, const std::string& symbol,
                            const std::string& priceText);

}  // namespace orvanel
