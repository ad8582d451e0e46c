#include "alerts/AlertLog.h"

#include <filesystem>
#include <system_error>

#include "feed/ErrorLogLine.h"

namespace orvanel {

void AppendAlertLog(const std::string& path, std::string_view message, std::string_view when,
                    std::uintmax_t limit) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size >= limit) {
        // A rename that fails leaves the log growing rather than losing the line.
        std::filesystem::rename(path, path + ".1", error);
    }
    AppendErrorLog(path, message, std::string_view(), when);
}

}  // namespace orvanel
