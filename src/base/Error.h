#pragma once

#include <stdexcept>
#include <string>

namespace orvanel {

// The one error class of the program. Its message is the text the user or the error log sees,
// so it is written ready to show ("'abc' is not a valid floating point value").
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace orvanel
