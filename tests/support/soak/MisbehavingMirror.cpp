/*
 * Runs a small HTTP server on a loopback port whose SOAP answers follow a seeded schedule of good
 * replies and faults. Serve polls the listener and gives each accepted connection its own thread,
 * which reads one request, answers it and closes the socket. mutex_ guards the schedule, market,
 * ledger, junk seed and tally, while connections_ belongs to the accepting thread until the
 * destructor has joined it. Socket waits are cut into 50 ms slices so that stop_ is noticed soon
 * and the threads can be joined.
 */
#include "MisbehavingMirror.h"
#include "Version.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>

namespace orvanel::soak {

namespace {

// 9 MiB is 9437184 bytes, exactly 144 of the 64 KiB blocks the Oversized case sends; a value that
// is not a whole number of blocks would overrun the announced length.
constexpr std::size_t kOversizedPayload = 9 * 1024 * 1024;
constexpr std::size_t kUnterminatedTime = 2 * 1000 * 1000;

// Binds with port 0 so the kernel picks a free one, which getsockname then reads back into *port.
// The caller owns the returned descriptor; the failure paths throw.
int ListenOnLoopback(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("soak mirror: no socket: " + std::string(std::strerror(errno)));
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("soak mirror: cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

// Reads one request: its head and as much body as Content-Length announces. Gives up when the
// peer closes, after ten seconds of silence, or when stop is set.
std::string ReadRequest(int fd, const std::atomic<bool>& stop) {
    std::string data;
    char buffer[4096];
    int idleMs = 0;
    while (!stop && idleMs < 10000) {
        const std::size_t headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            std::size_t bodyLength = 0;
            const std::size_t field = data.find("Content-Length: ");
            // A match past headEnd lies in the body and is ignored. The 16 is the length of
            // "Content-Length: ", and a head ending at 200 with a body of 50 is complete at 254
            // bytes.
            if (field != std::string::npos && field < headEnd) {
                bodyLength = std::strtoul(data.c_str() + field + 16, nullptr, 10);
            }
            if (data.size() >= headEnd + 4 + bodyLength) {
                break;
            }
        }
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) {
            idleMs += 50;
            continue;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        idleMs = 0;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return data;
}

// Sends all of bytes unless the peer goes away or stop is set; false then.
bool SendAll(int fd, std::string_view bytes, const std::atomic<bool>& stop) {
    while (!bytes.empty() && !stop) {
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, 50) <= 0) {
            continue;
        }
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process, and MSG_DONTWAIT lets a full buffer come back as EAGAIN so
        // the loop gets to look at stop.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return bytes.empty();
}

// Waits until the peer closes its side (or stop): what a stalled server sees of a client that
// gave up.
void WaitForPeerToLeave(int fd, const std::atomic<bool>& stop) {
    char buffer[256];
    while (!stop) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
            return;
        }
    }
}

// Without a length the body ends where the connection does, which works because Handle closes the
// socket after each answer. A length of 0 is still announced; only nullopt drops the field.
std::string Head(const std::string& status, std::optional<std::size_t> length,
                 const std::string& type = "text/xml; charset=utf-8") {
    std::string head = "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\n";
    head += length ? "Content-Length: " + std::to_string(*length) + "\r\n"
                   : std::string("Connection: close\r\n");
    return head + "\r\n";
}

const std::string kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><SOAP-ENV:Body>";
const std::string kEnvelopeEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
const std::string kResultStart =
    "<ns1:SignalResponse xmlns:ns1=\"urn:HelloWorld\"><return xsi:type=\"xsd:string\">";
const std::string kResultEnd = "</return></ns1:SignalResponse>";

// Payloads of the market hold no "&", "<" or ">", so they go into the envelope as they are.
std::string SoapReply(const std::string& payload) {
    return kEnvelopeStart + kResultStart + payload + kResultEnd + kEnvelopeEnd;
}

}  // namespace

// Held by unique_ptr so its address stays put while connections_ grows and shrinks: the running
// thread writes finished through a raw pointer.
struct MisbehavingMirror::Connection {
    std::thread thread;
    std::atomic<bool> finished{false};
};

// The seed is spread over three users: seed 1 gives the schedule 1, the market 2 and the junk 3.
// The thread starts last because Serve needs listener_ and the answers need port_.
MisbehavingMirror::MisbehavingMirror(MirrorOptions options)
    : options_(options),
      schedule_(options.seed, options.failEvery),
      market_(options.seed + 1, options.symbols, options.maxStep),
      ledger_(options.threshold),
      junkSeed_(options.seed + 2) {
    listener_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
}

// Joining the accepting thread first leaves connections_ with no other user, so the loop can walk
// it without a lock. Connection threads see stop_ at their next check, and the listener is closed
// once nothing polls it.
MisbehavingMirror::~MisbehavingMirror() {
    stop_ = true;
    thread_.join();
    for (auto& connection : connections_) {
        connection->thread.join();
    }
    ::close(listener_);
}

std::string MisbehavingMirror::Base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

MirrorTally MisbehavingMirror::Tally() const {
    std::lock_guard lock(mutex_);
    MirrorTally tally = tally_;
    tally.expectedLedger = ledger_.Table();
    tally.expectedLedgerSettles = tally_.expectedLedgerSettles;
    return tally;
}

std::string MisbehavingMirror::StateText() const {
    const MirrorTally tally = Tally();
    std::string text = "requests=" + std::to_string(tally.requests) +
                       " disconnects=" + std::to_string(tally.disconnects);
    for (int kind = 0; kind < kReplyKinds; ++kind) {
        text += " " + std::string(KindName(static_cast<ReplyKind>(kind))) + "=" +
                std::to_string(tally.kinds[static_cast<std::size_t>(kind)]);
    }
    // Spaces separate the fields and the ledger text has none, so StateField can cut at the next
    // space; a flat ledger gives "ledger=" with an empty value.
    text += " ledger=" + DescribeLedger(tally.expectedLedger);
    text += " settles=" + std::string(tally.expectedLedgerSettles ? "1" : "0");
    text += " open=" + std::to_string(tally.openConnections);
    return text;
}

void MisbehavingMirror::ReapFinished() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        // Joining an unfinished thread would hold up accepting for as long as a stalled client
        // stays; such entries wait for a later round.
        if ((*it)->finished) {
            (*it)->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void MisbehavingMirror::Serve() {
    while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) {
            ReapFinished();
            continue;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ReapFinished();
        {
            std::lock_guard lock(mutex_);
            // Counted before the thread exists, so its decrement can't come first and take the
            // count below zero.
            ++tally_.openConnections;
        }
        auto connection = std::make_unique<Connection>();
        Connection* raw = connection.get();
        connection->thread = std::thread([this, fd, raw] {
            Handle(fd);
            {
                std::lock_guard lock(mutex_);
                --tally_.openConnections;
            }
            // Set last, so the join in ReapFinished has next to nothing left to wait for; the
            // erase follows that join, which keeps raw valid up to here.
            raw->finished = true;
        });
        connections_.push_back(std::move(connection));
    }
}

void MisbehavingMirror::Handle(int fd) {
    const std::string request = ReadRequest(fd, stop_);
    if (!request.empty()) {
        Answer(fd, request);
    }
    ::close(fd);
}

void MisbehavingMirror::Answer(int fd, const std::string& request) {
    const auto get = [&](const std::string& path) {
        // A prefix test at position 0 only; the trailing space makes the path match whole, so
        // "/ver.txt" does not match a longer path that starts with it.
        return request.rfind("GET " + path + " ", 0) == 0;
    };
    std::string body;
    if (request.rfind("POST /webservice/server.php ", 0) == 0) {
        AnswerSoap(fd);
        return;
    }
    if (get("/webservice/server.txt")) {
        body = Base() + "\r\n";
    } else if (get("/ver.txt")) {
        body = kVersionText;
    } else if (get("/soak/state")) {
        // Leaves the schedule untouched, so a driver may ask at any time without shifting the
        // faults. The open count includes the connection that asks.
        body = StateText() + "\n";
    } else {
        SendAll(fd, Head("404 Not Found", 0, "text/plain"), stop_);
        return;
    }
    SendAll(fd, Head("200 OK", body.size(), "text/plain") + body, stop_);
}

// Works in two steps: what to answer is settled under the lock, then sent from local copies
// without it, so a stalled or slow reply does not block other requests or Tally.
void MisbehavingMirror::AnswerSoap(int fd) {
    ReplyKind kind;
    std::string payload;
    std::uint32_t junkSeed = 0;
    int occurrence = 0;
    {
        // The schedule, the market and the ledger move in the order requests arrive.
        std::lock_guard lock(mutex_);
        kind = schedule_.Next();
        ++tally_.requests;
        // Post-increment hands back how many of this kind came before: 0 for the first, 1 for the
        // second.
        occurrence = tally_.kinds[static_cast<std::size_t>(kind)]++;
        if (EndsInDisconnect(kind)) {
            ++tally_.disconnects;
        }
        switch (kind) {
            case ReplyKind::Good:
                payload = market_.Next();
                ledger_.Accept(payload);
                if (ledger_.LastPassLeftSteps()) {
                    tally_.expectedLedgerSettles = false;
                }
                break;
            case ReplyKind::StaleTime:
                payload = market_.Last();
                break;
            case ReplyKind::OlderTime:
                payload = market_.Older();
                break;
            case ReplyKind::Stall:
                payload = market_.Last();
                break;
            case ReplyKind::Junk:
                // Each junk reply takes its own seed, 3 then 4 with options.seed 1, so the same
                // options give the same bytes in the same order.
                junkSeed = junkSeed_++;
                break;
            default:
                break;
        }
    }

    switch (kind) {
        case ReplyKind::Good:
        case ReplyKind::StaleTime:
        case ReplyKind::OlderTime: {
            const std::string xml = SoapReply(payload);
            SendAll(fd, Head("200 OK", xml.size()) + xml, stop_);
            return;
        }
        case ReplyKind::EmptyPayload: {
            const std::string xml = SoapReply("");
            SendAll(fd, Head("200 OK", xml.size()) + xml, stop_);
            return;
        }
        case ReplyKind::Drop:
            return;
        case ReplyKind::Reset: {
            // A zero linger time makes close send RST instead of FIN.
            const linger abortive{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            return;
        }
        case ReplyKind::Stall: {
            const std::string xml = SoapReply(payload);
            // The head announces the full size but half the body follows, so the client keeps
            // waiting for the rest. Closing now would show it a cut-off reply instead of silence,
            // hence the wait.
            SendAll(fd, Head("200 OK", xml.size()) + xml.substr(0, xml.size() / 2), stop_);
            WaitForPeerToLeave(fd, stop_);
            return;
        }
        case ReplyKind::Junk: {
            std::mt19937 random(junkSeed);
            std::string junk(4096, '\0');
            for (char& c : junk) {
                c = static_cast<char>(random() & 0xFF);
            }
            SendAll(fd, Head("200 OK", junk.size(), "application/octet-stream") + junk, stop_);
            return;
        }
        case ReplyKind::SoapFault: {
            const std::string xml = kEnvelopeStart +
                                    "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                                    "<faultstring>Server busy, try again</faultstring>"
                                    "</SOAP-ENV:Fault>" +
                                    kEnvelopeEnd;
            SendAll(fd, Head("500 Internal Server Error", xml.size()) + xml, stop_);
            return;
        }
        case ReplyKind::Oversized: {
            // A valid envelope, streamed: only its size is wrong. Every other one announces its
            // length (refused at the header), the rest must be counted as they arrive.
            const std::size_t total = kEnvelopeStart.size() + kResultStart.size() +
                                      kOversizedPayload + kResultEnd.size() + kEnvelopeEnd.size();
            const bool announced = occurrence % 2 == 0;
            if (!SendAll(
                    fd,
                    Head("200 OK", announced ? std::optional<std::size_t>(total) : std::nullopt) +
                        kEnvelopeStart + kResultStart,
                    stop_)) {
                return;
            }
            const std::string block(64 * 1024, 'p');
            for (std::size_t sent = 0; sent < kOversizedPayload; sent += block.size()) {
                // A client that hangs up at its size limit makes the send fail, which ends the
                // stream early.
                if (!SendAll(fd, block, stop_)) {
                    return;
                }
            }
            SendAll(fd, kResultEnd + kEnvelopeEnd, stop_);
            return;
        }
        case ReplyKind::Unterminated: {
            // The time field runs on through 2 MB of digits to the next ",": the client reads a
            // 2 MB time that does not convert, and its message quotes it.
            std::string text = "Symbol=EURUSD,Signal=0.5000,Price=1.08421,Time=";
            text.append(kUnterminatedTime, '7');
            text += ",Digits=5";
            // The envelope is complete and its announced length is right; the time field alone is
            // out of shape.
            const std::string xml = SoapReply(text);
            SendAll(fd, Head("200 OK", xml.size()) + xml, stop_);
            return;
        }
    }
}

}  // namespace orvanel::soak
