#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Version.h"

namespace orvanel::service {

struct ListenAddress {
    std::string host;
    int port = 0;  // 0 picks a free port, which tests and scripts use
};

// A Redis server and the key a snapshot is stored under (and the channel it is published on).
struct RedisTarget {
    std::string host;
    int port = 6379;
    std::string key;
};

// Everything the command line can set. The defaults are what a bare "orvanel-service" runs with.
struct ServiceOptions {
    // Every address serves the same market; the first --listen replaces the default.
    std::vector<ListenAddress> listens = {{"127.0.0.1", 8080}};
    // Lines of "/webservice/server.txt"; empty means the service's own base URL.
    std::vector<std::string> mirrors;
    std::string version = kVersionText;
    std::string installerDir;
    std::vector<std::string> symbols;  // empty: the default list, or every symbol of a replay
    std::optional<std::uint64_t> seed;
    std::string replayFile;
    double speed = 1.0;
    int tickMs = 1000;
    int threads = 0;  // event-loop threads; 0 is one per core
    // A request's head and body must arrive within this time from its first byte.
    int requestTimeoutMs = 5000;
    // Connections still sending their request, per client address or IPv6 /64 (trusted proxies
    // exempt).
    int maxPendingPerAddress = 16;
    std::vector<std::string> trustedProxies;  // numeric addresses as inet_ntop writes them
    int maxConnections = 10000;
    std::optional<RedisTarget> publish;  // store and publish every tick's snapshot
    std::optional<RedisTarget> follow;   // serve the snapshots another process publishes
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

// "redis://HOST[:PORT]/KEY"; throws Error naming option when it is not one.
RedisTarget ParseRedisUrl(const std::string& option, const std::string& text);

// The canonical text of a numeric IPv4 or IPv6 address (an IPv4-mapped IPv6 address as plain
// IPv4), or nothing when text is not one.
std::optional<std::string> CanonicalAddress(const std::string& text);

// The text printed by --help.
std::string ServiceUsage();

}  // namespace orvanel::service
