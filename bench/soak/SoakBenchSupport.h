#pragma once

#include <string>
#include <vector>

namespace orvanel::soak {

// Copies the shipped files of dataDir into appDir and writes a server.txt naming mirrorBase
// alone.
void PrepareAppDir(const std::string& dataDir, const std::string& appDir,
                   const std::string& mirrorBase);

// "1,7,30" as numbers.
std::vector<int> Numbers(const std::string& text);

}  // namespace orvanel::soak
