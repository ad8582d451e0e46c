#include "service/HttpFront.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iostream>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "service/ServiceOptions.h"
#include "signal/Error.h"

namespace orvanel::service {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLingerTime = std::chrono::milliseconds(1000);
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr auto kStopGrace = std::chrono::milliseconds(2000);
constexpr auto kRefusalLogPeriod = std::chrono::minutes(1);
constexpr int kMaxEvents = 256;
constexpr int kAcceptsPerWakeup = 64;

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
    return lower;
}

bool IsTokenChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return c != '\0' && IsTokenChar(static_cast<unsigned char>(c));
    });
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Whether a comma-separated header value lists token (case-insensitively).
bool ListsToken(const std::string* value, std::string_view token) {
    if (value == nullptr) {
        return false;
    }
    std::string_view rest = *value;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        if (LowerCase(Trim(rest.substr(0, comma))) == token) {
            return true;
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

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

// Reads a chunked body piece by piece as it arrives.
class ChunkedReader {
public:
    enum class Result { kNeedMore, kDone, kBad, kTooLarge };

    Result Read(const std::string& in, size_t& pos, std::string& body, size_t maxBody) {
        while (true) {
            switch (state_) {
                case State::kSize: {
                    const size_t eol = in.find("\r\n", pos);
                    if (eol == std::string::npos) {
                        return in.size() - pos > 1024 ? Result::kBad : Result::kNeedMore;
                    }
                    std::string_view line(in.data() + pos, eol - pos);
                    line = Trim(line.substr(0, line.find(';')));
                    std::uint64_t size = 0;
                    const auto [end, ec] =
                        std::from_chars(line.data(), line.data() + line.size(), size, 16);
                    if (line.empty() || line.size() > 16 || ec != std::errc() ||
                        end != line.data() + line.size()) {
                        return Result::kBad;
                    }
                    pos = eol + 2;
                    if (size == 0) {
                        state_ = State::kTrailer;
                    } else if (size > maxBody || body.size() + size > maxBody) {
                        return Result::kTooLarge;
                    } else {
                        left_ = size;
                        state_ = State::kData;
                    }
                    break;
                }
                case State::kData: {
                    const size_t take = std::min<std::uint64_t>(left_, in.size() - pos);
                    body.append(in, pos, take);
                    pos += take;
                    left_ -= take;
                    if (left_ > 0) {
                        return Result::kNeedMore;
                    }
                    state_ = State::kDataEnd;
                    break;
                }
                case State::kDataEnd:
                    if (in.size() - pos < 2) {
                        return Result::kNeedMore;
                    }
                    if (in.compare(pos, 2, "\r\n") != 0) {
                        return Result::kBad;
                    }
                    pos += 2;
                    state_ = State::kSize;
                    break;
                case State::kTrailer: {
                    const size_t eol = in.find("\r\n", pos);
                    if (eol == std::string::npos) {
                        return in.size() - pos > 4096 ? Result::kBad : Result::kNeedMore;
                    }
                    const bool last = eol == pos;
                    pos = eol + 2;
                    if (last) {
                        return Result::kDone;
                    }
                    break;
                }
            }
        }
    }

private:
    enum class State { kSize, kData, kDataEnd, kTrailer };
    State state_ = State::kSize;
    std::uint64_t left_ = 0;
};

// What epoll hands back: a listening socket, the stop signal or a connection.
struct Source {
    enum class Kind { kListener, kWake, kConnection };
    Kind kind;
    int fd;
};

struct Connection : Source {
    enum class State { kReading, kWriting, kIdle, kDraining };

    Connection(int socket, std::string peerAddress, bool trustedPeer)
        : Source{Kind::kConnection, socket}, peer(std::move(peerAddress)), trusted(trustedPeer) {}

    std::string peer;
    bool trusted;
    State state = State::kReading;
    bool dead = false;
    bool pending = false;   // counted among its address's unfinished requests
    bool peerDone = false;  // the peer has finished sending
    std::list<Connection*>* timerList = nullptr;
    std::list<Connection*>::iterator timerPos;
    Clock::time_point since;
    std::uint32_t events = 0;

    // The request being read.
    std::string in;
    size_t scanned = 0;  // where the search for the end of the head goes on
    bool headDone = false;
    size_t bodyStart = 0;
    std::uint64_t contentLength = 0;
    bool chunked = false;
    size_t chunkPos = 0;
    ChunkedReader chunks;
    bool keepAlive = true;
    bool continueSent = false;
    HttpRequest request;

    // The response being written.
    std::string outHead;
    std::shared_ptr<const std::string> outBody;
    size_t outOffset = 0;
    int fileFd = -1;
    off_t fileOffset = 0;
    std::uint64_t fileLeft = 0;
    bool closeAfter = false;
    size_t requestEnd = 0;  // bytes of in that belong to the request being answered
    size_t drained = 0;

    void ResetRequest() {
        scanned = 0;
        headDone = false;
        bodyStart = 0;
        contentLength = 0;
        chunked = false;
        chunkPos = 0;
        chunks = ChunkedReader();
        keepAlive = true;
        continueSent = false;
        request = HttpRequest();
        request.remoteAddress = peer;
    }
};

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

}  // namespace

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

// One event loop: its own epoll set and connections; only the listening sockets, the pending
// table and the refusal log are shared.
class EventLoop {
public:
    EventLoop(const HttpFrontOptions& options, HttpHandler& handler, PendingTable& pending,
              RefusalLog& refusals, const std::vector<int>& listeners, int wakeFd,
              const std::atomic<bool>& stopping)
        : options_(options),
          handler_(handler),
          pending_(pending),
          refusals_(refusals),
          stopping_(stopping),
          maxConnections_(std::max(1, options.maxConnections / std::max(1, options.threads))),
          requestTimeout_(options.requestTimeoutMs),
          keepAlive_(options.keepAliveMs),
          writeTimeout_(options.writeTimeoutMs),
          trusted_(options.trustedProxies.begin(), options.trustedProxies.end()) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) {
            throw Error(std::string("cannot create an epoll set: ") + std::strerror(errno));
        }
        for (const int fd : listeners) {
            listeners_.push_back(Source{Source::Kind::kListener, fd});
        }
        wake_ = Source{Source::Kind::kWake, wakeFd};
        // Exclusive: a new connection wakes one loop, not all of them.
        for (Source& listener : listeners_) {
            Watch(listener, EPOLLIN | EPOLLEXCLUSIVE, EPOLL_CTL_ADD);
        }
        Watch(wake_, EPOLLIN, EPOLL_CTL_ADD);
    }

    ~EventLoop() {
        for (auto& [fd, connection] : connections_) {
            Release(*connection);
        }
        ::close(epoll_);
    }

    void Run();
    std::uint64_t Answered() const { return answered_.load(std::memory_order_relaxed); }

private:
    void Watch(Source& source, std::uint32_t events, int op) {
        epoll_event event{};
        event.events = events;
        event.data.ptr = &source;
        epoll_ctl(epoll_, op, source.fd, &event);
    }
    void Want(Connection& c, std::uint32_t events) {
        if (c.events != events) {
            c.events = events;
            Watch(c, events, EPOLL_CTL_MOD);
        }
    }
    void Place(Connection& c, std::list<Connection*>* list, Clock::time_point now) {
        if (c.timerList != nullptr) {
            c.timerList->erase(c.timerPos);
        }
        c.timerList = list;
        c.since = now;
        if (list != nullptr) {
            c.timerPos = list->insert(list->end(), &c);
        }
    }

    void AcceptAll(int listener, Clock::time_point now);
    void OnEvent(Connection& c, std::uint32_t events, Clock::time_point now);
    bool ReadInto(Connection& c);
    void Advance(Connection& c, Clock::time_point now);
    void Respond(Connection& c, HttpResponse& res, bool headOnly, Clock::time_point now);
    void Refuse(Connection& c, int status, Clock::time_point now);
    void WriteOut(Connection& c, Clock::time_point now);
    void Finished(Connection& c, Clock::time_point now);
    void Drain(Connection& c);
    void Unpend(Connection& c);
    void Close(Connection& c);
    void Release(Connection& c);
    void ExpireTimers(Clock::time_point now);
    int WaitMs(Clock::time_point now) const;
    void BeginStop(Clock::time_point now);

    const HttpFrontOptions& options_;
    HttpHandler& handler_;
    PendingTable& pending_;
    RefusalLog& refusals_;
    const std::atomic<bool>& stopping_;
    const size_t maxConnections_;
    const std::chrono::milliseconds requestTimeout_;
    const std::chrono::milliseconds keepAlive_;
    const std::chrono::milliseconds writeTimeout_;
    const std::set<std::string> trusted_;

    int epoll_ = -1;
    std::vector<Source> listeners_;
    Source wake_{Source::Kind::kWake, -1};
    bool stopSeen_ = false;
    Clock::time_point stopDeadline_;
    Clock::time_point acceptPausedUntil_;
    bool acceptPaused_ = false;
    std::unordered_map<int, std::unique_ptr<Connection>> connections_;
    std::vector<std::unique_ptr<Connection>> graveyard_;
    // Ordered by time of entry, because every member of a list shares one time limit.
    std::list<Connection*> reading_;
    std::list<Connection*> writing_;
    std::list<Connection*> idle_;
    std::list<Connection*> draining_;
    std::atomic<std::uint64_t> answered_ = 0;
};

void EventLoop::Run() {
    epoll_event events[kMaxEvents];
    while (!stopSeen_ || !connections_.empty()) {
        const int count = epoll_wait(epoll_, events, kMaxEvents, WaitMs(Clock::now()));
        if (count < 0 && errno != EINTR) {
            std::cerr << "orvanel-service: epoll_wait: " << std::strerror(errno) << std::endl;
            break;
        }
        const auto now = Clock::now();
        for (int i = 0; i < count; ++i) {
            auto* source = static_cast<Source*>(events[i].data.ptr);
            switch (source->kind) {
                case Source::Kind::kWake:
                    if (!stopSeen_) {
                        BeginStop(now);
                    }
                    break;
                case Source::Kind::kListener:
                    if (!stopSeen_) {
                        AcceptAll(source->fd, now);
                    }
                    break;
                case Source::Kind::kConnection: {
                    auto& c = static_cast<Connection&>(*source);
                    if (!c.dead) {
                        OnEvent(c, events[i].events, now);
                    }
                    break;
                }
            }
        }
        graveyard_.clear();
        ExpireTimers(Clock::now());
        graveyard_.clear();
    }
}

int EventLoop::WaitMs(Clock::time_point now) const {
    auto next = Clock::time_point::max();
    const auto consider = [&](const std::list<Connection*>& list, Clock::duration limit) {
        if (!list.empty()) {
            next = std::min(next, list.front()->since + limit);
        }
    };
    consider(reading_, requestTimeout_);
    consider(writing_, writeTimeout_);
    consider(idle_, keepAlive_);
    consider(draining_, kLingerTime);
    if (acceptPaused_) {
        next = std::min(next, acceptPausedUntil_);
    }
    if (stopSeen_) {
        next = std::min(next, stopDeadline_);
    }
    if (next == Clock::time_point::max()) {
        return -1;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60000));
}

void EventLoop::ExpireTimers(Clock::time_point now) {
    while (!reading_.empty() && reading_.front()->since + requestTimeout_ <= now) {
        Refuse(*reading_.front(), 408, now);
    }
    while (!writing_.empty() && writing_.front()->since + writeTimeout_ <= now) {
        Close(*writing_.front());
    }
    while (!idle_.empty() && idle_.front()->since + keepAlive_ <= now) {
        Close(*idle_.front());
    }
    while (!draining_.empty() && draining_.front()->since + kLingerTime <= now) {
        Close(*draining_.front());
    }
    if (acceptPaused_ && acceptPausedUntil_ <= now && !stopSeen_) {
        acceptPaused_ = false;
        for (Source& listener : listeners_) {
            Watch(listener, EPOLLIN | EPOLLEXCLUSIVE, EPOLL_CTL_ADD);
        }
    }
    if (stopSeen_ && stopDeadline_ <= now) {
        while (!connections_.empty()) {
            Close(*connections_.begin()->second);
        }
    }
}

void EventLoop::BeginStop(Clock::time_point now) {
    stopSeen_ = true;
    stopDeadline_ = now + kStopGrace;
    if (!acceptPaused_) {
        for (Source& listener : listeners_) {
            epoll_ctl(epoll_, EPOLL_CTL_DEL, listener.fd, nullptr);
        }
    }
    epoll_ctl(epoll_, EPOLL_CTL_DEL, wake_.fd, nullptr);
    // Responses being written may finish; everything else ends now.
    for (auto* list : {&reading_, &idle_, &draining_}) {
        while (!list->empty()) {
            Close(*list->front());
        }
    }
}

void EventLoop::AcceptAll(int listener, Clock::time_point now) {
    for (int i = 0; i < kAcceptsPerWakeup; ++i) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: an idle connection makes room, else accepting pauses
                // briefly instead of spinning on a listener that stays readable.
                if (!idle_.empty()) {
                    Close(*idle_.front());
                    continue;
                }
                acceptPaused_ = true;
                acceptPausedUntil_ = now + std::chrono::milliseconds(100);
                for (Source& l : listeners_) {
                    epoll_ctl(epoll_, EPOLL_CTL_DEL, l.fd, nullptr);
                }
            }
            return;
        }
        std::string peer = PeerAddress(address);
        if (connections_.size() >= maxConnections_) {
            if (!idle_.empty()) {
                Close(*idle_.front());
            } else {
                HttpRequest none;
                HttpResponse res;
                handler_.Refuse(503, nullptr, res);
                const std::string head =
                    "HTTP/1.1 503 " + ReasonPhrase(503) +
                    "\r\nContent-Length: " + std::to_string(res.body ? res.body->size() : 0) +
                    "\r\nConnection: close\r\n\r\n" + (res.body ? *res.body : std::string());
                [[maybe_unused]] const ssize_t sent =
                    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::close(fd);
                answered_.fetch_add(1, std::memory_order_relaxed);
                if (options_.verbose) {
                    refusals_.Note(peer, 503, RefusalText(503, options_));
                }
                continue;
            }
        }
        const int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        const bool trusted = trusted_.count(peer) > 0;
        auto owned = std::make_unique<Connection>(fd, std::move(peer), trusted);
        Connection& c = *owned;
        connections_.emplace(fd, std::move(owned));
        c.ResetRequest();
        c.events = EPOLLIN | EPOLLRDHUP;
        Watch(c, c.events, EPOLL_CTL_ADD);
        Place(c, &reading_, now);
        // Most clients have sent their request by now; reading it at once saves a wakeup and
        // keeps a whole request from ever counting as unfinished.
        if (ReadInto(c)) {
            Advance(c, now);
        }
    }
}

void EventLoop::OnEvent(Connection& c, std::uint32_t events, Clock::time_point now) {
    if ((events & (EPOLLERR | EPOLLHUP)) != 0 && c.state != Connection::State::kWriting) {
        Close(c);
        return;
    }
    switch (c.state) {
        case Connection::State::kWriting:
            WriteOut(c, now);
            break;
        case Connection::State::kDraining:
            Drain(c);
            break;
        case Connection::State::kIdle:
            c.ResetRequest();
            c.state = Connection::State::kReading;
            Place(c, &reading_, now);
            [[fallthrough]];
        case Connection::State::kReading:
            if (ReadInto(c)) {
                Advance(c, now);
            }
            break;
    }
}

// Reads what has arrived; false when the connection closed (and is now closed here).
bool EventLoop::ReadInto(Connection& c) {
    char buffer[16 * 1024];
    for (int i = 0; i < 4; ++i) {
        const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            c.in.append(buffer, static_cast<size_t>(got));
            if (static_cast<size_t>(got) < sizeof buffer) {
                return true;
            }
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return true;
        }
        // The peer finished sending. A whole request already in the buffer is still answered.
        if (got == 0 && !c.in.empty()) {
            c.peerDone = true;
            Want(c, 0);
            return true;
        }
        Close(c);
        return false;
    }
    return true;
}

void EventLoop::Advance(Connection& c, Clock::time_point now) {
    if (c.state != Connection::State::kReading) {
        return;
    }
    HttpRequest& req = c.request;
    if (!c.headDone) {
        const size_t from = c.scanned >= 3 ? c.scanned - 3 : 0;
        const size_t end = c.in.find("\r\n\r\n", from);
        if (end == std::string::npos) {
            c.scanned = c.in.size();
            if (c.in.size() > options_.maxHead) {
                Refuse(c, 431, now);
                return;
            }
            goto needMore;
        }
        if (end > options_.maxHead) {
            Refuse(c, 431, now);
            return;
        }
        c.headDone = true;
        c.bodyStart = end + 4;
        const std::string_view head(c.in.data(), end);
        const size_t lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        const size_t sp1 = line.find(' ');
        const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        bool ok = sp2 != std::string_view::npos && line.find(' ', sp2 + 1) == line.npos;
        if (ok) {
            req.method = std::string(line.substr(0, sp1));
            req.path = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
            const std::string_view version = line.substr(sp2 + 1);
            req.http10 = version == "HTTP/1.0";
            ok = IsToken(req.method) && !req.path.empty() &&
                 (req.http10 || version == "HTTP/1.1") &&
                 std::all_of(req.path.begin(), req.path.end(),
                             [](unsigned char ch) { return ch > 0x20 && ch != 0x7f; });
        }
        size_t at = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
        while (ok && at < head.size()) {
            size_t next = head.find("\r\n", at);
            if (next == std::string_view::npos) {
                next = head.size();
            }
            const std::string_view field = head.substr(at, next - at);
            const size_t colon = field.find(':');
            ok = colon != std::string_view::npos && IsToken(field.substr(0, colon));
            if (ok) {
                const std::string_view value = Trim(field.substr(colon + 1));
                ok = std::none_of(value.begin(), value.end(), [](unsigned char ch) {
                    return ch == '\0' || ch == '\r' || ch == '\n';
                });
                req.headers.emplace_back(LowerCase(field.substr(0, colon)), std::string(value));
            }
            at = next + 2;
        }
        const std::string* length = req.Header("content-length");
        const std::string* coding = req.Header("transfer-encoding");
        if (ok && coding != nullptr) {
            // Only "chunked" is spoken; a length beside it could smuggle a second request.
            ok = LowerCase(Trim(*coding)) == "chunked" && length == nullptr;
            c.chunked = true;
        } else if (ok && length != nullptr) {
            const auto [ptr, ec] =
                std::from_chars(length->data(), length->data() + length->size(), c.contentLength);
            ok = ec == std::errc() && ptr == length->data() + length->size() && !length->empty();
            for (const auto& [name, value] : req.headers) {
                ok = ok && (name != "content-length" || value == *length);
            }
        }
        if (!ok) {
            Refuse(c, 400, now);
            return;
        }
        const std::string* connection = req.Header("connection");
        c.keepAlive =
            req.http10 ? ListsToken(connection, "keep-alive") : !ListsToken(connection, "close");
        HttpResponse res;
        if (handler_.Route(req, res)) {
            // A body nobody reads must not be taken for the next request.
            if (req.AnnouncesBody()) {
                res.close = true;
            }
            c.requestEnd = c.bodyStart;
            Respond(c, res, req.method == "HEAD", now);
            return;
        }
        if (c.contentLength > options_.maxBody) {
            Refuse(c, 413, now);
            return;
        }
        c.chunkPos = c.bodyStart;
    }
    if (c.chunked) {
        switch (c.chunks.Read(c.in, c.chunkPos, req.body, options_.maxBody)) {
            case ChunkedReader::Result::kNeedMore:
                goto needMore;
            case ChunkedReader::Result::kBad:
                Refuse(c, 400, now);
                return;
            case ChunkedReader::Result::kTooLarge:
                Refuse(c, 413, now);
                return;
            case ChunkedReader::Result::kDone:
                c.requestEnd = c.chunkPos;
                break;
        }
    } else {
        if (c.in.size() - c.bodyStart < c.contentLength) {
            goto needMore;
        }
        req.body = c.in.substr(c.bodyStart, c.contentLength);
        c.requestEnd = c.bodyStart + c.contentLength;
    }
    {
        HttpResponse res;
        handler_.Serve(req, res);
        Respond(c, res, req.method == "HEAD", now);
    }
    return;

needMore:
    if (c.peerDone) {
        Close(c);
        return;
    }
    if (c.headDone && !c.continueSent && ListsToken(req.Header("expect"), "100-continue") &&
        c.in.size() == c.bodyStart) {
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        [[maybe_unused]] const ssize_t sent =
            ::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        c.continueSent = true;
    }
    if (!c.pending && !c.trusted) {
        if (!pending_.TryAdd(c.peer, options_.maxPendingPerAddress)) {
            Refuse(c, 429, now);
            return;
        }
        c.pending = true;
    }
}

void EventLoop::Refuse(Connection& c, int status, Clock::time_point now) {
    HttpResponse res;
    handler_.Refuse(status, c.headDone ? &c.request : nullptr, res);
    res.close = true;
    if (options_.verbose && (status == 408 || status == 429)) {
        refusals_.Note(c.peer, status, RefusalText(status, options_));
    }
    Respond(c, res, false, now);
}

void EventLoop::Respond(Connection& c, HttpResponse& res, bool headOnly, Clock::time_point now) {
    Unpend(c);
    answered_.fetch_add(1, std::memory_order_relaxed);
    const bool close = res.close || !c.keepAlive || stopSeen_;
    const std::uint64_t length = res.fileFd >= 0 ? res.fileSize : (res.body ? res.body->size() : 0);
    std::string& head = c.outHead;
    head.clear();
    head += "HTTP/1.1 ";
    head += std::to_string(res.status);
    head += ' ';
    head += ReasonPhrase(res.status);
    head += "\r\nContent-Type: ";
    head += res.contentType;
    head += "\r\nContent-Length: ";
    head += std::to_string(length);
    head += close ? "\r\nConnection: close" : c.request.http10 ? "\r\nConnection: keep-alive" : "";
    for (const auto& [name, value] : res.headers) {
        head += "\r\n" + name + ": " + value;
    }
    head += "\r\n\r\n";
    if (options_.verbose) {
        std::string shown = c.peer + " ";
        for (const std::string* text : {&c.request.method, &c.request.path}) {
            for (const unsigned char ch : text->substr(0, 200)) {
                shown += ch >= 0x20 && ch < 0x7f ? static_cast<char>(ch) : '?';
            }
            shown += text->size() > 200 ? "... " : " ";
        }
        std::cerr << (shown + std::to_string(res.status) + "\n");
    }
    c.outBody = headOnly ? nullptr : std::move(res.body);
    c.outOffset = 0;
    if (c.fileFd >= 0) {
        ::close(c.fileFd);
    }
    c.fileFd = headOnly ? -1 : res.fileFd;
    c.fileOffset = 0;
    c.fileLeft = headOnly ? 0 : res.fileSize;
    if (headOnly && res.fileFd >= 0) {
        ::close(res.fileFd);
    }
    res.fileFd = -1;
    c.closeAfter = close;
    c.state = Connection::State::kWriting;
    Place(c, &writing_, now);
    WriteOut(c, now);
}

void EventLoop::WriteOut(Connection& c, Clock::time_point now) {
    while (true) {
        const size_t bodySize = c.outBody ? c.outBody->size() : 0;
        ssize_t sent = 0;
        if (c.outOffset < c.outHead.size() + bodySize) {
            iovec parts[2];
            int count = 0;
            if (c.outOffset < c.outHead.size()) {
                parts[count++] = {c.outHead.data() + c.outOffset, c.outHead.size() - c.outOffset};
            }
            if (bodySize > 0) {
                const size_t skip =
                    c.outOffset > c.outHead.size() ? c.outOffset - c.outHead.size() : 0;
                parts[count++] = {const_cast<char*>(c.outBody->data()) + skip, bodySize - skip};
            }
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = static_cast<size_t>(count);
            sent = ::sendmsg(c.fd, &message, MSG_NOSIGNAL);
            if (sent > 0) {
                c.outOffset += static_cast<size_t>(sent);
            }
        } else if (c.fileLeft > 0) {
            sent = ::sendfile(c.fd, c.fileFd, &c.fileOffset,
                              static_cast<size_t>(std::min<std::uint64_t>(c.fileLeft, 1 << 20)));
            if (sent > 0) {
                c.fileLeft -= static_cast<std::uint64_t>(sent);
            } else if (sent == 0) {
                Close(c);  // the file shrank under us
                return;
            }
        } else {
            Finished(c, now);
            return;
        }
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                Want(c, EPOLLOUT);
                return;
            }
            Close(c);
            return;
        }
        Place(c, &writing_, now);  // progress restarts the write time limit
    }
}

void EventLoop::Finished(Connection& c, Clock::time_point now) {
    c.outBody.reset();
    c.outHead.clear();
    if (c.fileFd >= 0) {
        ::close(c.fileFd);
        c.fileFd = -1;
    }
    if (c.closeAfter) {
        // Half-close, then swallow what the client still sends for a moment: closing with
        // unread input makes the kernel send a reset that can destroy the response.
        ::shutdown(c.fd, SHUT_WR);
        c.in.clear();
        c.drained = 0;
        c.state = Connection::State::kDraining;
        Place(c, &draining_, now);
        Want(c, EPOLLIN | EPOLLRDHUP);
        return;
    }
    c.in.erase(0, c.requestEnd);
    c.requestEnd = 0;
    c.ResetRequest();
    if (c.peerDone && c.in.empty()) {
        Close(c);
        return;
    }
    Want(c, c.peerDone ? 0 : EPOLLIN | EPOLLRDHUP);
    if (c.in.empty()) {
        c.state = Connection::State::kIdle;
        Place(c, &idle_, now);
        return;
    }
    c.state = Connection::State::kReading;
    Place(c, &reading_, now);
    Advance(c, now);
}

void EventLoop::Drain(Connection& c) {
    char sink[16 * 1024];
    while (true) {
        const ssize_t got = ::recv(c.fd, sink, sizeof sink, 0);
        if (got > 0) {
            c.drained += static_cast<size_t>(got);
            if (c.drained < kLingerBytes) {
                continue;
            }
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        }
        Close(c);
        return;
    }
}

void EventLoop::Unpend(Connection& c) {
    if (c.pending) {
        pending_.Remove(c.peer);
        c.pending = false;
    }
}

void EventLoop::Release(Connection& c) {
    Unpend(c);
    if (c.fileFd >= 0) {
        ::close(c.fileFd);
        c.fileFd = -1;
    }
    ::close(c.fd);
}

void EventLoop::Close(Connection& c) {
    if (c.dead) {
        return;
    }
    c.dead = true;
    Place(c, nullptr, Clock::now());
    epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    Release(c);
    // Freed after the current batch of events, which may still name it.
    const auto it = connections_.find(c.fd);
    graveyard_.push_back(std::move(it->second));
    connections_.erase(it);
}

struct HttpFront::Impl {
    HttpFrontOptions options;
    HttpHandler* handler = nullptr;
    PendingTable pending;
    RefusalLog refusals;
    std::vector<int> listeners;
    int wakeFd = -1;
    std::atomic<bool> stopping = false;
    std::vector<std::unique_ptr<EventLoop>> loops;
    std::vector<std::thread> threads;
    std::uint64_t answeredBefore = 0;
};

HttpFront::HttpFront(HttpFrontOptions options, HttpHandler& handler)
    : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->options.threads = std::max(1, impl_->options.threads);
    impl_->handler = &handler;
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
    d.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d.wakeFd < 0) {
        throw Error(std::string("cannot create an eventfd: ") + std::strerror(errno));
    }
    for (int i = 0; i < d.options.threads; ++i) {
        d.loops.push_back(std::make_unique<EventLoop>(d.options, *d.handler, d.pending, d.refusals,
                                                      d.listeners, d.wakeFd, d.stopping));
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
    d.stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(d.wakeFd, &one, sizeof one);
    for (std::thread& thread : d.threads) {
        thread.join();
    }
    d.threads.clear();
    d.answeredBefore = RequestsAnswered();
    d.loops.clear();
    ::close(d.wakeFd);
    d.wakeFd = -1;
}

std::uint64_t HttpFront::RequestsAnswered() const {
    std::uint64_t total = impl_->answeredBefore;
    for (const auto& loop : impl_->loops) {
        total += loop->Answered();
    }
    return total;
}

}  // namespace orvanel::service
