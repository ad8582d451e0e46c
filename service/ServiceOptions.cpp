/*
 * Turns the command-line arguments into one ServiceOptions value, and supplies the symbol, address
 * and Redis URL checks plus the help text. ParseServiceOptions walks the arguments once from left
 * to right and hands each value to a small parser that either returns a usable value or throws
 * Error, so a caller never sees half-read options. Rules that involve two options wait until the
 * walk is over, which makes them independent of argument order. Apart from the constant default
 * symbol list, nothing is kept between calls.
 */
#include "service/ServiceOptions.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <string_view>

#include "base/Error.h"

namespace orvanel::service {

namespace {

// Explicit ranges keep the answer independent of the locale and defined for negative char values,
// neither of which holds for std::isalnum.
bool IsAsciiAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Accepts the text only if from_chars consumes all of it: "80x" stops at the "x", so ptr differs
// from end and the call throws. Leading blanks and a "+" are refused as well, and a number too
// large for Int comes back as an error code instead of wrapping. Both bounds are inclusive.
template <typename Int>
Int ParseInteger(const std::string& option, const std::string& text, Int low, Int high) {
    Int value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) {
        throw Error(option + ": '" + text + "' is not a whole number from " + std::to_string(low) +
                    " to " + std::to_string(high));
    }
    return value;
}

double ParseSpeed(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars also reads "inf" and "nan". A NaN would slip through both range comparisons,
    // since each is false for it, so isfinite has to be asked separately. Exponents are fine:
    // "1e3" gives 1000.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value) || value <= 0 ||
        value > 1e6) {
        throw Error("--speed: '" + text + "' is not a number above 0 and at most 1000000");
    }
    return value;
}

// HOST:PORT with an IPv6 host in brackets; nothing when the text has no such shape.
std::optional<std::pair<std::string, std::string>> SplitHostPort(const std::string& text) {
    // The last colon separates the port, so the colons of an IPv6 host stay on the left:
    // "[::1]:8080" splits into "[::1]" and "8080". A colon in first place means there is no host.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    // Brackets are dropped only when something stands between them. "[]" keeps its brackets and
    // then fails the character check below.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // Anything else ends the parse, including a leftover bracket, "/" or "@", so "user@host:80"
    // has no valid shape.
    for (const char c : host) {
        if (!IsAsciiAlnum(c) && c != '.' && c != '-' && c != ':') {
            return std::nullopt;
        }
    }
    // The port is handed back as raw text and may be empty, as for "host:"; callers pass it to
    // ParseInteger, which rejects that and applies their own range.
    return std::pair(host, text.substr(colon + 1));
}

ListenAddress ParseListen(const std::string& text) {
    const auto parts = SplitHostPort(text);
    if (!parts) {
        throw Error("--listen: '" + text + "' is not HOST:PORT");
    }
    // Port 0 is allowed here because it asks for a free port. ParseRedisUrl starts its range at 1,
    // since a port to connect to must be a real one.
    return {parts->first, ParseInteger<int>("--listen", parts->second, 0, 65535)};
}

// A mirror line ends up in every client's list, split at line breaks; a blank or a control
// character would corrupt it there.
void CheckMirror(const std::string& url) {
    const bool schemeOk = (url.rfind("http://", 0) == 0 && url.size() > 7) ||
                          (url.rfind("https://", 0) == 0 && url.size() > 8);
    bool charsOk = true;
    for (const unsigned char c : url) {
        // Leaves the printable ASCII characters 0x21 to 0x7e; a non-ASCII host or path must
        // already be encoded.
        charsOk = charsOk && c > 0x20 && c < 0x7f;
    }
    if (!schemeOk || !charsOk) {
        throw Error("--mirror: '" + url +
                    "' is not an http:// or https:// URL without blanks or control characters");
    }
}

// The client reads the body of /ver.txt as a plain decimal number.
void CheckVersion(const std::string& version) {
    // With the dot barred from both ends and allowed once, "2" and "2.1" pass while ".5", "2." and
    // "2.1.3" do not.
    bool ok = !version.empty() && version.front() != '.' && version.back() != '.';
    int dots = 0;
    for (const char c : version) {
        if (c == '.') {
            ++dots;
        } else {
            ok = ok && c >= '0' && c <= '9';
        }
    }
    if (!ok || dots > 1) {
        throw Error("--version: '" + version + "' is not a decimal number such as 2.1");
    }
}

// Splits at commas and keeps the given order. Empty pieces reach IsPlainSymbol and fail there, so
// "A,,B", "A," and an empty text all throw. The result therefore has at least one entry, which
// leaves an empty options.symbols free to mean that no symbols were named.
std::vector<std::string> ParseSymbols(const std::string& text) {
    std::vector<std::string> symbols;
    std::set<std::string> seen;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // For the last piece comma is npos, and the huge count that results is cut by substr to
        // the end of the text.
        const std::string symbol = text.substr(start, comma - start);
        if (!IsPlainSymbol(symbol)) {
            throw Error("--symbols: '" + symbol +
                        "' is not a symbol (1 to 12 letters or digits, separated by commas)");
        }
        // Compared by exact case: "eurusd" and "EURUSD" are two different symbols here.
        if (!seen.insert(symbol).second) {
            throw Error("--symbols: '" + symbol + "' is named twice");
        }
        symbols.push_back(symbol);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return symbols;
}

}  // namespace

std::optional<std::string> CanonicalAddress(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    char shown[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        inet_ntop(AF_INET, &v4, shown, sizeof shown);
        return std::string(shown);
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            // The IPv4 address is the last 4 of the 16 bytes. Both structures hold network byte
            // order, so a plain copy is enough.
            std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
            inet_ntop(AF_INET, &v4, shown, sizeof shown);
        } else {
            inet_ntop(AF_INET6, &v6, shown, sizeof shown);
        }
        return std::string(shown);
    }
    return std::nullopt;
}

RedisTarget ParseRedisUrl(const std::string& option, const std::string& text) {
    const auto bad = [&] {
        return Error(option + ": '" + text + "' is not redis://HOST[:PORT]/KEY");
    };
    constexpr std::string_view scheme = "redis://";
    if (text.rfind(scheme, 0) != 0) {
        throw bad();
    }
    const size_t slash = text.find('/', scheme.size());
    if (slash == std::string::npos) {
        throw bad();
    }
    RedisTarget target;
    target.key = text.substr(slash + 1);
    // The key is also a channel name and a log word: printable ASCII without blanks.
    if (target.key.empty() || target.key.size() > 200) {
        throw bad();
    }
    for (const unsigned char c : target.key) {
        if (c <= 0x20 || c >= 0x7f) {
            throw bad();
        }
    }
    const std::string authority = text.substr(scheme.size(), slash - scheme.size());
    const bool bracketed = !authority.empty() && authority.front() == '[';
    const size_t close = authority.find(']');
    const size_t colon = authority.rfind(':');
    // A colon inside brackets belongs to the address, not to a port. In "[::1]" the last colon is
    // at 2 and the bracket closes at 4, so ":6379" is appended; in "[::1]:7000" the colon at 5
    // lies behind the bracket and the given port is used.
    const bool hasPort = colon != std::string::npos && (!bracketed || colon > close);
    const auto parts = SplitHostPort(hasPort ? authority : authority + ":6379");
    if (!parts || parts->first.empty()) {
        throw bad();
    }
    target.host = parts->first;
    target.port = ParseInteger<int>(option, parts->second, 1, 65535);
    return target;
}

const std::vector<std::string>& DefaultSymbols() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const std::vector<std::string> symbols = {"EURUSD", "GBPUSD", "USDJPY", "USDCHF",
                                                     "AUDUSD", "USDCAD", "NZDUSD", "EURJPY"};
    return symbols;
}

bool IsPlainSymbol(const std::string& symbol) {
    if (symbol.empty() || symbol.size() > 12) {
        return false;
    }
    for (const char c : symbol) {
        if (!IsAsciiAlnum(c)) {
            return false;
        }
    }
    return true;
}

// Options that fill a list (--listen, --mirror, --trusted-proxy) add up when repeated; for the
// others the last one wins.
ServiceOptions ParseServiceOptions(const std::vector<std::string>& args) {
    ServiceOptions options;
    bool listenGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        // Without an inline value this takes the following argument and moves i past it, so a
        // branch must call it just once. The next argument is taken whatever it looks like:
        // "--version --help" yields the version "--help", which CheckVersion then refuses.
        const auto value = [&]() -> std::string {
            if (inlineValue) {
                return *inlineValue;
            }
            if (i + 1 >= args.size()) {
                throw Error(name + " needs a value");
            }
            return args[++i];
        };
        const auto flag = [&]() {
            if (inlineValue) {
                throw Error(name + " takes no value");
            }
        };
        if (name == "--help" || name == "-h") {
            flag();
            // Reading goes on after this, so a bad option elsewhere still throws even when help
            // was asked for.
            options.help = true;
        } else if (name == "--verbose" || name == "-v") {
            flag();
            options.verbose = true;
        } else if (name == "--listen") {
            // The flag tells the built-in default entry from addresses given by the user. Clearing
            // on each --listen would lose the earlier ones, and never clearing would open the
            // default port as well.
            if (!listenGiven) {
                options.listens.clear();
                listenGiven = true;
            }
            options.listens.push_back(ParseListen(value()));
        } else if (name == "--mirror") {
            std::string url = value();
            CheckMirror(url);
            options.mirrors.push_back(std::move(url));
        } else if (name == "--version") {
            options.version = value();
            CheckVersion(options.version);
        } else if (name == "--installer-dir") {
            options.installerDir = value();
            // "--installer-dir=" gets here with an empty value. Empty stands for "not set" in the
            // options, so accepting it would quietly switch the feature off.
            if (options.installerDir.empty()) {
                throw Error("--installer-dir needs a directory");
            }
        } else if (name == "--symbols") {
            options.symbols = ParseSymbols(value());
        } else if (name == "--seed") {
            // The type is spelled out so that the full 64-bit range can be given. Seed 0 is a real
            // choice, distinct from no seed, because the field is optional.
            options.seed = ParseInteger<std::uint64_t>("--seed", value(), 0, UINT64_MAX);
        } else if (name == "--replay") {
            options.replayFile = value();
            if (options.replayFile.empty()) {
                throw Error("--replay needs a file");
            }
        } else if (name == "--speed") {
            options.speed = ParseSpeed(value());
        } else if (name == "--tick-ms") {
            options.tickMs = ParseInteger<int>("--tick-ms", value(), 10, 60000);
        } else if (name == "--threads") {
            options.threads = ParseInteger<int>("--threads", value(), 1, 256);
        } else if (name == "--request-timeout-ms") {
            options.requestTimeoutMs =
                ParseInteger<int>("--request-timeout-ms", value(), 100, 600000);
        } else if (name == "--max-pending-per-address") {
            options.maxPendingPerAddress =
                ParseInteger<int>("--max-pending-per-address", value(), 1, 1000000);
        } else if (name == "--max-connections") {
            options.maxConnections = ParseInteger<int>("--max-connections", value(), 1, 1000000);
        } else if (name == "--trusted-proxy") {
            const std::string text = value();
            const auto address = CanonicalAddress(text);
            if (!address) {
                throw Error("--trusted-proxy: '" + text +
                            "' is not a numeric IPv4 or IPv6 address");
            }
            // Stored in canonical form, while the error above quotes the text as it was typed.
            options.trustedProxies.push_back(*address);
        } else if (name == "--publish") {
            options.publish = ParseRedisUrl(name, value());
        } else if (name == "--follow") {
            options.follow = ParseRedisUrl(name, value());
        } else {
            throw Error("unknown option '" + name + "'");
        }
    }
    // Checked after the loop, since either option may come first.
    if (options.follow && options.publish) {
        throw Error("--follow and --publish exclude each other: a follower simulates nothing");
    }
    if (options.follow && !options.replayFile.empty()) {
        throw Error("--follow and --replay exclude each other: a follower simulates nothing");
    }
    return options;
}

// The default version comes from kVersionText, which is why the raw literal is closed and reopened
// around it. The other defaults are typed out here and have to be changed together with those in
// ServiceOptions and DefaultSymbols.
std::string ServiceUsage() {
    return R"(Usage: orvanel-service [options]

A signal service mirror for the Orvanel client: serves the SOAP Signal operation at
/webservice/server.php, the mirror list at /webservice/server.txt and the newest version
number at /ver.txt.

  --listen HOST:PORT     address to listen on (default 127.0.0.1:8080; port 0 picks a free one);
                         repeat to serve the same market on several addresses
  --mirror URL           a line of the served mirror list; repeat for several mirrors
                         (default: this service's own http://HOST:PORT addresses)
  --version N            newest client version served at /ver.txt (default )" +
           std::string(kVersionText) + R"()
  --installer-dir DIR    serve DIR/Orvanel_en_setup.exe and DIR/Orvanel_setup.exe at the
                         client's two installer paths (otherwise they answer 404)
  --symbols A,B,C        symbols to serve (default EURUSD,GBPUSD,USDJPY,USDCHF,AUDUSD,
                         USDCAD,NZDUSD,EURJPY); 1 to 12 letters or digits each
  --seed N               seed of the simulated prices (default: a random one, logged)
  --replay FILE.csv      replay recorded quotes (lines "timestamp,symbol,price") instead of
                         simulating prices; loops at the end
  --speed X              replay speed as a multiple of real time (default 1)
  --tick-ms N            milliseconds between price updates (default 1000)
  --threads N            event-loop threads serving connections (default: one per core)
  --max-connections N    open connections at most (default 10000); when all are taken, idle
                         keep-alive connections are closed first
  --request-timeout-ms N a request's head and body must arrive within N ms in total, or it
                         is answered 408 and closed (default 5000)
  --max-pending-per-address N
                         connections still sending their request, per client address (per /64
                         for IPv6); more are answered 429 and closed (default 16)
  --trusted-proxy ADDR   a numeric address exempt from that bound, such as a cache in front;
                         repeatable
  --publish redis://HOST[:PORT]/KEY
                         be the market source: store every tick's snapshot under KEY and
                         publish it on the channel KEY
  --follow redis://HOST[:PORT]/KEY
                         simulate nothing: serve the snapshot stored under KEY and each one
                         published on the channel KEY
  --verbose, -v          log one line per request to stderr, and each refused address (408,
                         429) once a minute
  --help, -h             show this text

Stops cleanly on SIGTERM or SIGINT. Invalid options exit with status 2.
)";
}

}  // namespace orvanel::service
