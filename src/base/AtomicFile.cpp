#include "base/AtomicFile.h"

namespace orvanel {

std::string WriteFileAtomically(const std::string& path, std::string_view data,
                                const AtomicWriteOptions& options) {
    return platform::ReplaceFileAtomically(path, data, options);
}

}  // namespace orvanel
