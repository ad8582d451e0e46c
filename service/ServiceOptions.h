#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanel::service {

// Everything the command line can set. The defaults are what a bare "orvanel-service" runs with.
struct ServiceOptions {
    std::string host = "127.0.0.1";
    int port = 8080;  // 0 picks a free port, which tests and scripts use
    // Lines of "/webservice/server.txt"; empty means the service's own base URL.
    std::vector<std::string> mirrors;
    std::string version = "2.1";
    std::string installerDir;
    std::vector<std::string> symbols;  // empty: the default list, or every symbol of a replay
    std::optional<std::uint64_t> seed;
    std::string replayFile;
    double speed = 1.0;
    int tickMs = 1000;
    int threads = 64;
    bool verbose = false;
    bool help = false;
};

// The symbols served when none are named and nothing is replayed.
const std::vector<std::string>& DefaultSymbols();

// Reads the arguments after the program name. Options take "--name value" or "--name=value".
// Throws Error with a message fit for the terminal when an option is unknown or its value bad.
ServiceOptions ParseServiceOptions(const std::vector<std::string>& args);

// A symbol the payload can carry: 1 to 12 ASCII letters or digits. Anything else could break
// the record format (",", ")") or the client's per-symbol file names.
bool IsPlainSymbol(const std::string& symbol);

// The text printed by --help.
std::string ServiceUsage();

}  // namespace orvanel::service
