/*
 * Fills a client directory so that its server.txt names the mirror, and parses the comma-separated
 * checkpoint lists of the soak programs.
 */
#include "SoakBenchSupport.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvanel::soak {

void PrepareAppDir(const std::string& dataDir, const std::string& appDir,
                   const std::string& mirrorBase) {
    namespace fs = std::filesystem;
    for (const fs::directory_entry& entry : fs::directory_iterator(dataDir)) {
        if (entry.is_regular_file()) {
            fs::copy_file(entry.path(), fs::path(appDir) / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        }
    }
    // Written after the copy loop, so this one replaces any server.txt that came from dataDir.
    std::ofstream server(fs::path(appDir) / "server.txt", std::ios::binary | std::ios::trunc);
    server << mirrorBase << "\r\n";
    // Flushing here brings out a failed open or a buffered write error.
    if (!server.flush()) {
        throw std::runtime_error("cannot write server.txt in " + appDir);
    }
}

std::vector<int> Numbers(const std::string& text) {
    std::vector<int> numbers;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        // An empty item, as in "1,,7", makes stoi throw; empty text gives no numbers.
        numbers.push_back(std::stoi(item));
    }
    return numbers;
}

}  // namespace orvanel::soak
