#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanel {

// Beyond this size the alerts log starts afresh; the previous one is kept as "<path>.1".
inline constexpr std::uintmax_t kAlertLogLimit = 1024 * 1024;

// Appends one line in the error log's shape (ErrorLogLine: message, ", ", the empty payload,
// ", ", when) to the alerts log at path. A log that has reached limit is first renamed to
// "<path>.1" (replacing an older one), so the log never grows without end. Throws Error like
// AppendErrorLog.
void AppendAlertLog(const std::string& path, std::string_view message, std::string_view when,
                    std::uintmax_t limit = kAlertLogLimit);

}  // namespace orvanel
