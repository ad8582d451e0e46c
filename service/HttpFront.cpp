#include "service/HttpFront.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "base/Error.h"
#include "service/HttpSession.h"
#include "service/ServiceOptions.h"

namespace orvanel::service {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kLingerTime = std::chrono::milliseconds(1000);
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr auto kStopGrace = std::chrono::milliseconds(2000);
constexpr auto kRefusalLogPeriod = std::chrono::minutes(1);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr int kAcceptsPerWakeup = 64;
constexpr int kReadsPerWakeup = 4;

std::string PeerAddress(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                  sizeof text);
    } else if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                  sizeof text);
    }
    // A dual-stack listener reports IPv4 clients as ::ffff:a.b.c.d; they count as a.b.c.d.
    return CanonicalAddress(text).value_or(text);
}

// Unfinished requests per client address, shared by every event loop. Only requests that did
// not arrive whole in one read are counted, so a well-behaved client never touches it.
class PendingTable {
public:
    bool TryAdd(const std::string& address, int limit) {
        std::lock_guard lock(mutex_);
        int& count = counts_[address];
        if (count >= limit) {
            if (count == 0) {
                counts_.erase(address);
            }
            return false;
        }
        ++count;
        return true;
    }
    void Remove(const std::string& address) {
        std::lock_guard lock(mutex_);
        const auto it = counts_.find(address);
        if (it != counts_.end() && --it->second <= 0) {
            counts_.erase(it);
        }
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, int> counts_;
};

// Refusals are logged once per address and status a minute, so a flood cannot flood the log.
class RefusalLog {
public:
    void Note(const std::string& address, int status, const std::string& what) {
        const auto now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            if (last_.size() > 10000) {
                std::erase_if(last_, [&](const auto& entry) {
                    return now - entry.second >= kRefusalLogPeriod;
                });
            }
            auto [it, added] = last_.try_emplace(address + " " + std::to_string(status), now);
            if (!added) {
                if (now - it->second < kRefusalLogPeriod) {
                    return;
                }
                it->second = now;
            }
        }
        std::cerr << ("orvanel-service: " + address + ": " + what + " (" + std::to_string(status) +
                      "); not logged again for this address within a minute\n");
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, Clock::time_point> last_;
};

std::string RefusalText(int status, const HttpFrontOptions& options) {
    switch (status) {
        case 408:
            return "request not complete within " + std::to_string(options.requestTimeoutMs) +
                   " ms";
        case 429:
            return "more than " + std::to_string(options.maxPendingPerAddress) +
                   " unfinished requests";
        case 503:
            return "no connection left for it";
        default:
            return "refused";
    }
}

// What every event loop shares.
struct Shared {
    HttpFrontOptions options;
    HttpHandler* handler = nullptr;
    std::set<std::string> trusted;
    PendingTable pending;
    RefusalLog refusals;
    std::atomic<std::uint64_t> answered = 0;
};

struct Connection;
using ConnectionList = std::list<std::shared_ptr<Connection>>;

struct Connection : std::enable_shared_from_this<Connection> {
    // Reading a request (request time), writing a response (write time), waiting for the next
    // request (keep-alive time) or swallowing input after the last response (linger time).
    enum class State { kReading, kWriting, kIdle, kDraining };

    Connection(tcp::socket s, std::string peerAddress, bool trustedPeer, const Shared& shared)
        : socket(std::move(s)),
          peer(std::move(peerAddress)),
          key(ClientKey(peer)),
          trusted(trustedPeer),
          session(shared.options, *shared.handler, peer) {}

    tcp::socket socket;
    const std::string peer;
    const std::string key;
    const bool trusted;
    HttpSession session;
    State state = State::kReading;
    bool dead = false;
    bool pending = false;  // counted among its address's unfinished requests
    bool interim = false;  // the response being written is a 100 Continue
    ConnectionList* list = nullptr;
    ConnectionList::iterator position;
    Clock::time_point since;
    std::unique_ptr<OutgoingResponse> out;
    // Only the latest wait of each kind counts; one left over from before is ignored.
    std::uint64_t readWait = 0;
    std::uint64_t writeWait = 0;
    std::size_t drained = 0;
};

// One event loop on its own thread: its io_context, its connections and its own copy of every
// listening socket. Only the pending table and the refusal log are shared with other loops.
class Loop {
public:
    Loop(Shared& shared, const std::vector<int>& listeners);
    void Run() { io_.run(); }
    void Stop() {
        asio::post(io_, [this] { BeginStop(); });
    }

private:
    struct Listener {
        explicit Listener(asio::io_context& io) : acceptor(io) {}
        tcp::acceptor acceptor;
        bool waiting = false;
    };

    void WaitAccept(Listener& listener);
    void AcceptAll(Listener& listener);
    void ReadNewcomers();
    void RefuseBusy(int fd, const std::string& peer);
    void ReadAndProcess(Connection& c);
    bool Process(Connection& c);
    void Respond(Connection& c);
    void StartWrite(Connection& c, std::unique_ptr<OutgoingResponse> out);
    void WriteOut(Connection& c);
    void Finished(Connection& c);
    void Linger(Connection& c);
    void Drain(Connection& c);
    void WaitRead(Connection& c);
    void WaitWrite(Connection& c);
    void Unpend(Connection& c);
    void Close(Connection& c);
    void Place(Connection& c, ConnectionList* list, Clock::time_point since);
    void Arm(Clock::time_point deadline);
    void OnTimer();
    void BeginStop();

    Clock::duration LimitOf(const ConnectionList* list) const {
        if (list == &reading_) {
            return requestTimeout_;
        }
        if (list == &writing_) {
            return writeTimeout_;
        }
        if (list == &idle_) {
            return keepAlive_;
        }
        return kLingerTime;
    }

    Shared& shared_;
    const HttpFrontOptions& options_;
    const std::size_t maxConnections_;
    const std::chrono::milliseconds requestTimeout_;
    const std::chrono::milliseconds keepAlive_;
    const std::chrono::milliseconds writeTimeout_;
    asio::io_context io_{1};
    std::list<Listener> listeners_;
    asio::steady_timer acceptPause_{io_};
    bool acceptPaused_ = false;
    // Each list is in order of entry, because all its members share one time limit; one timer
    // serves them all.
    ConnectionList reading_;
    ConnectionList writing_;
    ConnectionList idle_;
    ConnectionList draining_;
    std::size_t count_ = 0;
    asio::steady_timer timer_{io_};
    Clock::time_point armed_ = Clock::time_point::max();
    bool stopping_ = false;
    Clock::time_point stopDeadline_;
    std::string busyReply_;
    std::vector<iovec> pieces_;
    // Connections accepted in one wakeup, with their place among their address's newcomers.
    std::vector<std::pair<std::shared_ptr<Connection>, int>> newcomers_;
    std::unordered_map<std::string, int> newcomersPerKey_;
    char scratch_[HttpSession::kReadPiece];
};

Loop::Loop(Shared& shared, const std::vector<int>& listeners)
    : shared_(shared),
      options_(shared.options),
      maxConnections_(static_cast<std::size_t>(
          std::max(1, shared.options.maxConnections / std::max(1, shared.options.threads)))),
      requestTimeout_(shared.options.requestTimeoutMs),
      keepAlive_(shared.options.keepAliveMs),
      writeTimeout_(shared.options.writeTimeoutMs) {
    HttpResponse busy;
    shared.handler->Refuse(503, nullptr, busy);
    busyReply_ = FramedBytes(busy, true);
    for (const int fd : listeners) {
        // Every loop waits on the same listening socket through its own descriptor; whichever
        // wakes first takes the connection.
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        if (copy < 0 || ::getsockname(copy, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            throw Error(std::string("cannot share a listening socket: ") + std::strerror(errno));
        }
        Listener& listener = listeners_.emplace_back(io_);
        listener.acceptor.assign(bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), copy);
        WaitAccept(listener);
    }
}

void Loop::WaitAccept(Listener& listener) {
    if (listener.waiting || stopping_ || acceptPaused_) {
        return;
    }
    listener.waiting = true;
    listener.acceptor.async_wait(tcp::acceptor::wait_read,
                                 [this, &listener](const boost::system::error_code& ec) {
                                     listener.waiting = false;
                                     if (ec || stopping_) {
                                         return;
                                     }
                                     AcceptAll(listener);
                                     WaitAccept(listener);
                                 });
}

void Loop::AcceptAll(Listener& listener) {
    for (int i = 0; i < kAcceptsPerWakeup; ++i) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd =
            ::accept4(listener.acceptor.native_handle(), reinterpret_cast<sockaddr*>(&address),
                      &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: an idle connection makes room, else accepting pauses
                // briefly instead of spinning on a listener that stays readable.
                if (!idle_.empty()) {
                    Close(*idle_.front());
                    continue;
                }
                acceptPaused_ = true;
                acceptPause_.expires_after(kAcceptPause);
                acceptPause_.async_wait([this](const boost::system::error_code& ec) {
                    if (ec || stopping_) {
                        return;
                    }
                    acceptPaused_ = false;
                    for (Listener& l : listeners_) {
                        WaitAccept(l);
                    }
                });
            } else if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            break;
        }
        std::string peer = PeerAddress(address);
        if (count_ >= maxConnections_ && idle_.empty() && !newcomers_.empty()) {
            // Those accepted before may be answered and idle, or gone, once read.
            ReadNewcomers();
        }
        if (count_ >= maxConnections_) {
            if (idle_.empty()) {
                RefuseBusy(fd, peer);
                continue;
            }
            Close(*idle_.front());
        }
        const int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        tcp::socket socket(io_);
        boost::system::error_code ec;
        socket.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
        if (ec) {
            ::close(fd);
            continue;
        }
        const bool trusted = shared_.trusted.count(peer) > 0;
        auto connection =
            std::make_shared<Connection>(std::move(socket), std::move(peer), trusted, shared_);
        ++count_;
        Connection& c = *connection;
        c.position = reading_.insert(reading_.end(), std::move(connection));
        c.list = &reading_;
        c.since = Clock::now();
        Arm(c.since + requestTimeout_);
        newcomers_.emplace_back(c.shared_from_this(), newcomersPerKey_[c.key]++);
    }
    ReadNewcomers();
}

// Most clients have sent their request by the time they are accepted; reading it at once saves
// a wakeup and keeps a whole request from ever counting as unfinished. The first newcomer of
// every address is read before the second of any, so one address reconnecting as fast as it is
// answered cannot make another's request wait behind a whole batch of its own.
void Loop::ReadNewcomers() {
    if (newcomersPerKey_.size() > 1) {
        std::stable_sort(newcomers_.begin(), newcomers_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    }
    for (const auto& [c, place] : newcomers_) {
        if (!c->dead) {
            ReadAndProcess(*c);
        }
    }
    newcomers_.clear();
    newcomersPerKey_.clear();
}

// Every connection is taken and none is idle: the newcomer is told to come back, and the
// descriptor goes at once.
void Loop::RefuseBusy(int fd, const std::string& peer) {
    [[maybe_unused]] const ssize_t sent =
        ::send(fd, busyReply_.data(), busyReply_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Half-closed and emptied first: closing with unread input sends a reset that can destroy
    // the reply on its way.
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    ::close(fd);
    shared_.answered.fetch_add(1, std::memory_order_relaxed);
    if (options_.verbose) {
        shared_.refusals.Note(ClientKey(peer), 503, RefusalText(503, options_));
    }
}

void Loop::ReadAndProcess(Connection& c) {
    for (int i = 0; i < kReadsPerWakeup; ++i) {
        const std::size_t room = std::min(c.session.Room(), sizeof scratch_);
        const ssize_t got = ::recv(c.socket.native_handle(), scratch_, room, 0);
        if (got > 0) {
            if (c.state == Connection::State::kIdle) {
                // The request time runs from its first byte.
                c.state = Connection::State::kReading;
                Place(c, &reading_, Clock::now());
            }
            c.session.Receive(scratch_, static_cast<std::size_t>(got));
            if (!Process(c)) {
                return;
            }
            if (static_cast<std::size_t>(got) < room) {
                break;
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A connection that has sent nothing yet counts as unfinished too.
            if (c.state == Connection::State::kReading && !c.pending && !c.session.Started() &&
                !Process(c)) {
                return;
            }
            break;
        }
        // The peer finished sending before a request was complete, or the connection failed.
        Close(c);
        return;
    }
    WaitRead(c);
}

// Moves the connection on from what it has received; true while it waits for more input.
bool Loop::Process(Connection& c) {
    while (true) {
        switch (c.session.Advance()) {
            case HttpSession::Step::kRead:
                if (!c.pending && !c.trusted) {
                    if (!shared_.pending.TryAdd(c.key, options_.maxPendingPerAddress)) {
                        c.session.Refuse(429);
                        continue;
                    }
                    c.pending = true;
                }
                return true;
            case HttpSession::Step::kContinue:
                c.interim = true;
                StartWrite(c, c.session.TakeResponse());
                return false;
            case HttpSession::Step::kRespond:
                Respond(c);
                return false;
        }
    }
}

void Loop::Respond(Connection& c) {
    Unpend(c);
    shared_.answered.fetch_add(1, std::memory_order_relaxed);
    const int status = c.session.ResponseStatus();
    if (options_.verbose) {
        std::string shown = c.peer + " ";
        if (const HttpRequest* request = c.session.Request()) {
            for (const std::string* text : {&request->method, &request->path}) {
                for (const unsigned char ch : text->substr(0, 200)) {
                    shown += ch >= 0x20 && ch < 0x7f ? static_cast<char>(ch) : '?';
                }
                shown += text->size() > 200 ? "... " : " ";
            }
        }
        std::cerr << (shown + std::to_string(status) + "\n");
        if (status == 408 || status == 429) {
            shared_.refusals.Note(c.key, status, RefusalText(status, options_));
        }
    }
    StartWrite(c, c.session.TakeResponse());
}

void Loop::StartWrite(Connection& c, std::unique_ptr<OutgoingResponse> out) {
    c.out = std::move(out);
    c.state = Connection::State::kWriting;
    // A 100 Continue is part of reading the request and keeps the request's time.
    if (!c.interim) {
        Place(c, &writing_, Clock::now());
    }
    WriteOut(c);
}

void Loop::WriteOut(Connection& c) {
    bool progress = false;
    while (true) {
        if (!c.out->Next(pieces_)) {
            Close(c);
            return;
        }
        if (pieces_.empty()) {
            Finished(c);
            return;
        }
        msghdr message{};
        message.msg_iov = pieces_.data();
        message.msg_iovlen = std::min<std::size_t>(pieces_.size(), IOV_MAX);
        const ssize_t sent = ::sendmsg(c.socket.native_handle(), &message, MSG_NOSIGNAL);
        if (sent > 0) {
            c.out->Consume(static_cast<std::size_t>(sent));
            progress = true;
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Progress restarts the write time: only a client that stops reading runs out.
            if (progress && !c.interim) {
                Place(c, &writing_, Clock::now());
            }
            WaitWrite(c);
            return;
        }
        Close(c);
        return;
    }
}

void Loop::Finished(Connection& c) {
    c.out.reset();
    if (c.interim) {
        c.interim = false;
        c.state = Connection::State::kReading;
        if (Process(c)) {
            WaitRead(c);
        }
        return;
    }
    if (c.session.CloseAfter() || stopping_) {
        Linger(c);
        return;
    }
    c.session.Sent();
    if (!c.session.Started()) {
        c.state = Connection::State::kIdle;
        Place(c, &idle_, Clock::now());
        c.session.Release();
        WaitRead(c);
        return;
    }
    // Pipelined: the next request is already here. Taken up from the loop rather than from
    // here, so a long pipeline does not deepen the stack.
    c.state = Connection::State::kReading;
    Place(c, &reading_, Clock::now());
    asio::post(io_, [this, self = c.shared_from_this()] {
        if (!self->dead && self->state == Connection::State::kReading && Process(*self)) {
            WaitRead(*self);
        }
    });
}

// Half-closes, then swallows what the client still sends for a moment: closing with unread
// input makes the kernel send a reset that can destroy the response.
void Loop::Linger(Connection& c) {
    ::shutdown(c.socket.native_handle(), SHUT_WR);
    // A flood of refused connections may linger by the hundred; they need no request memory.
    c.session.Discard();
    c.state = Connection::State::kDraining;
    c.drained = 0;
    Place(c, &draining_, Clock::now());
    Drain(c);
}

void Loop::Drain(Connection& c) {
    // Discarded in the kernel rather than copied out, and only a few pieces a turn: a client
    // that keeps sending after its answer must not hold the loop while other clients wait.
    // Waiting again finds the socket still readable when more is left, and queues this
    // connection behind the others.
    for (int i = 0; i < kReadsPerWakeup; ++i) {
        const ssize_t got = ::recv(c.socket.native_handle(), scratch_, sizeof scratch_, MSG_TRUNC);
        if (got > 0) {
            c.drained += static_cast<std::size_t>(got);
            if (c.drained < kLingerBytes) {
                continue;
            }
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        Close(c);
        return;
    }
    WaitRead(c);
}

void Loop::WaitRead(Connection& c) {
    const std::uint64_t id = ++c.readWait;
    c.socket.async_wait(tcp::socket::wait_read, [this, self = c.shared_from_this(),
                                                 id](const boost::system::error_code& ec) {
        if (self->dead || id != self->readWait) {
            return;
        }
        if (ec) {
            Close(*self);
        } else if (self->state == Connection::State::kDraining) {
            Drain(*self);
        } else if (self->state != Connection::State::kWriting) {
            ReadAndProcess(*self);
        }
    });
}

void Loop::WaitWrite(Connection& c) {
    const std::uint64_t id = ++c.writeWait;
    c.socket.async_wait(tcp::socket::wait_write, [this, self = c.shared_from_this(),
                                                  id](const boost::system::error_code& ec) {
        if (self->dead || id != self->writeWait || self->state != Connection::State::kWriting) {
            return;
        }
        if (ec) {
            Close(*self);
        } else {
            WriteOut(*self);
        }
    });
}

void Loop::Unpend(Connection& c) {
    if (c.pending) {
        shared_.pending.Remove(c.key);
        c.pending = false;
    }
}

void Loop::Close(Connection& c) {
    if (c.dead) {
        return;
    }
    const std::shared_ptr<Connection> keep = c.shared_from_this();
    c.dead = true;
    Unpend(c);
    Place(c, nullptr, Clock::now());
    c.out.reset();
    boost::system::error_code ignored;
    c.socket.close(ignored);
    --count_;
    if (stopping_ && count_ == 0) {
        timer_.cancel();
    }
}

void Loop::Place(Connection& c, ConnectionList* list, Clock::time_point since) {
    if (list == nullptr) {
        if (c.list != nullptr) {
            ConnectionList* from = c.list;
            c.list = nullptr;
            from->erase(c.position);  // may drop the last reference but one: Close keeps one
        }
        return;
    }
    list->splice(list->end(), *c.list, c.position);
    c.list = list;
    c.since = since;
    if (list->front().get() == &c) {
        Arm(since + LimitOf(list));
    }
}

void Loop::Arm(Clock::time_point deadline) {
    if (deadline >= armed_) {
        return;
    }
    armed_ = deadline;
    timer_.expires_at(deadline);
    timer_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) {
            OnTimer();
        }
    });
}

void Loop::OnTimer() {
    armed_ = Clock::time_point::max();
    const auto now = Clock::now();
    const auto expired = [&](const ConnectionList& list) {
        return !list.empty() && list.front()->since + LimitOf(&list) <= now;
    };
    while (expired(reading_)) {
        Connection& c = *reading_.front();
        if (c.state == Connection::State::kWriting) {
            Close(c);  // still sending its 100 Continue
            continue;
        }
        c.session.Refuse(408);
        if (Process(c) || (!reading_.empty() && reading_.front().get() == &c)) {
            Close(c);
        }
    }
    for (ConnectionList* list : {&writing_, &idle_, &draining_}) {
        while (expired(*list)) {
            Close(*list->front());
        }
    }
    if (stopping_ && stopDeadline_ <= now) {
        for (ConnectionList* list : {&reading_, &writing_, &idle_, &draining_}) {
            while (!list->empty()) {
                Close(*list->front());
            }
        }
    }
    for (const ConnectionList* list : {&reading_, &writing_, &idle_, &draining_}) {
        if (!list->empty()) {
            Arm(list->front()->since + LimitOf(list));
        }
    }
    if (stopping_ && count_ > 0) {
        Arm(stopDeadline_);
    }
}

void Loop::BeginStop() {
    stopping_ = true;
    stopDeadline_ = Clock::now() + kStopGrace;
    for (Listener& listener : listeners_) {
        boost::system::error_code ignored;
        listener.acceptor.close(ignored);
    }
    acceptPause_.cancel();
    // Responses being written may finish; everything else ends now.
    for (ConnectionList* list : {&reading_, &idle_, &draining_}) {
        while (!list->empty()) {
            Close(*list->front());
        }
    }
    for (const auto& c : writing_) {
        c->session.CloseAfterEveryResponse();
    }
    if (count_ == 0) {
        timer_.cancel();
    } else {
        Arm(stopDeadline_);
    }
}

}  // namespace

std::string ClientKey(const std::string& address) {
    in6_addr bytes{};
    if (address.find(':') == std::string::npos ||
        inet_pton(AF_INET6, address.c_str(), &bytes) != 1) {
        return address;
    }
    std::memset(bytes.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &bytes, text, sizeof text);
    return std::string(text) + "/64";
}

const std::string* HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

bool HttpRequest::AnnouncesBody() const {
    const std::string* length = Header("content-length");
    return Header("transfer-encoding") != nullptr ||
           (length != nullptr && *length != "0" && !length->empty());
}

void HttpResponse::SetBody(std::string text, std::string type) {
    body = std::make_shared<const std::string>(std::move(text));
    contentType = std::move(type);
}

std::string ReasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Error " + std::to_string(status);
    }
}

struct HttpFront::Impl {
    Shared shared;
    std::vector<int> listeners;
    std::vector<std::unique_ptr<Loop>> loops;
    std::vector<std::thread> threads;
};

HttpFront::HttpFront(HttpFrontOptions options, HttpHandler& handler)
    : impl_(std::make_unique<Impl>()) {
    Shared& shared = impl_->shared;
    shared.options = std::move(options);
    shared.options.threads = std::max(1, shared.options.threads);
    shared.handler = &handler;
    shared.trusted.insert(shared.options.trustedProxies.begin(),
                          shared.options.trustedProxies.end());
}

HttpFront::~HttpFront() {
    Stop();
    for (const int fd : impl_->listeners) {
        ::close(fd);
    }
}

int HttpFront::Listen(const std::string& host, int port) {
    const auto fail = [&](int error) {
        return Error("cannot listen on " + host + ":" + std::to_string(port) +
                     (error ? std::string(": ") + std::strerror(error) : std::string()));
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        throw Error("cannot listen on " + host + ":" + service + ": " + gai_strerror(rc));
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> results(found, freeaddrinfo);
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw fail(errno);
    }
    // Plain SO_REUSEADDR, not SO_REUSEPORT, which would let a second mirror start silently on
    // a port that is already taken.
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        throw fail(error);
    }
    // Connections are handed over once their first bytes are in, so a client's request is
    // normally read whole on accept and never counts as unfinished; one that sends nothing
    // is still handed over after the kernel's retry and then runs into the request time.
    const int deferSeconds = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    impl_->listeners.push_back(fd);
    return ntohs(bound.ss_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                     : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
}

void HttpFront::Start() {
    Impl& d = *impl_;
    if (!d.threads.empty()) {
        return;
    }
    for (int i = 0; i < d.shared.options.threads; ++i) {
        d.loops.push_back(std::make_unique<Loop>(d.shared, d.listeners));
    }
    for (auto& loop : d.loops) {
        d.threads.emplace_back([&loop] { loop->Run(); });
    }
}

void HttpFront::Stop() {
    Impl& d = *impl_;
    if (d.threads.empty()) {
        return;
    }
    for (auto& loop : d.loops) {
        loop->Stop();
    }
    for (std::thread& thread : d.threads) {
        thread.join();
    }
    d.threads.clear();
    d.loops.clear();
}

std::uint64_t HttpFront::RequestsAnswered() const {
    return impl_->shared.answered.load(std::memory_order_relaxed);
}

}  // namespace orvanel::service
