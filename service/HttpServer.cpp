#include "service/HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace orvanel::service {

namespace {

// Set by CloseAfterResponse for the connection the current thread serves.
thread_local bool closeRequested = false;

constexpr int kStopCheckMs = 100;
constexpr auto kLingerTime = std::chrono::milliseconds(1000);
constexpr size_t kLingerBytes = 1024 * 1024;

// Waits until sock has data (or its peer hung up); false on timeout or error.
bool WaitReadable(socket_t sock, int timeoutMs) {
    pollfd entry{sock, POLLIN, 0};
    int result;
    do {
        result = ::poll(&entry, 1, timeoutMs);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

bool WaitWritable(socket_t sock, int timeoutMs) {
    pollfd entry{sock, POLLOUT, 0};
    int result;
    do {
        result = ::poll(&entry, 1, timeoutMs);
    } while (result < 0 && errno == EINTR);
    return result > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

int ToMs(time_t sec, time_t usec) {
    return static_cast<int>(sec * 1000 + usec / 1000);
}

// A blocking socket read through a small buffer: the request parser reads headers a byte at a
// time.
class SocketStream : public httplib::Stream {
public:
    SocketStream(socket_t sock, int readTimeoutMs, int writeTimeoutMs)
        : sock_(sock), readTimeoutMs_(readTimeoutMs), writeTimeoutMs_(writeTimeoutMs) {}

    bool is_readable() const override { return WaitReadable(sock_, readTimeoutMs_); }
    bool is_writable() const override { return WaitWritable(sock_, writeTimeoutMs_); }

    ssize_t read(char* ptr, size_t size) override {
        if (begin_ < end_) {
            const size_t n = std::min(size, end_ - begin_);
            std::copy(buffer_ + begin_, buffer_ + begin_ + n, ptr);
            begin_ += n;
            return static_cast<ssize_t>(n);
        }
        if (!is_readable()) {
            return -1;
        }
        // Large reads go straight to the caller; small ones fill the buffer.
        if (size >= sizeof buffer_) {
            return Receive(ptr, size);
        }
        const ssize_t got = Receive(buffer_, sizeof buffer_);
        if (got <= 0) {
            return got;
        }
        begin_ = 0;
        end_ = static_cast<size_t>(got);
        return read(ptr, size);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) {
            return -1;
        }
        ssize_t sent;
        do {
            sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        Address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Address(::getsockname, ip, port);
    }
    socket_t socket() const override { return sock_; }

    bool HasBuffered() const { return begin_ < end_; }

private:
    ssize_t Receive(char* ptr, size_t size) {
        ssize_t got;
        do {
            got = ::recv(sock_, ptr, size, 0);
        } while (got < 0 && errno == EINTR);
        return got;
    }

    template <typename Query>
    void Address(Query query, std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ip.clear();
        port = -1;
        if (query(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    socket_t sock_;
    int readTimeoutMs_;
    int writeTimeoutMs_;
    char buffer_[4096];
    size_t begin_ = 0;
    size_t end_ = 0;
};

// Closing a socket with unread input makes the kernel send a reset, which can destroy the
// response before the client has read it. Half-close first and swallow what is still coming,
// within a time and byte budget.
void LingeringClose(socket_t sock) {
    ::shutdown(sock, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + kLingerTime;
    char sink[16 * 1024];
    size_t drained = 0;
    while (drained < kLingerBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitReadable(sock, static_cast<int>(left.count()))) {
            break;
        }
        const ssize_t got = ::recv(sock, sink, sizeof sink, 0);
        if (got <= 0) {
            break;
        }
        drained += static_cast<size_t>(got);
    }
    ::close(sock);
}

}  // namespace

void HttpServer::CloseAfterResponse(const httplib::Request& req) {
    closeRequested = true;
    // The library writes "Connection: close" instead of a Keep-Alive header when the request
    // carries it. The request is the library's own non-const object, handed to handlers as
    // const.
    auto& headers = const_cast<httplib::Request&>(req).headers;
    headers.erase("Connection");
    headers.emplace("Connection", "close");
}

void HttpServer::RaiseListenBacklog() {
    // listen() on a listening socket only changes its backlog.
    ::listen(svr_sock_, SOMAXCONN);
}

bool HttpServer::process_and_close_socket(socket_t sock) {
    SocketStream stream(sock, ToMs(read_timeout_sec_, read_timeout_usec_),
                        ToMs(write_timeout_sec_, write_timeout_usec_));
    const int keepAliveMs = static_cast<int>(keep_alive_timeout_sec_ * 1000);
    bool lingering = false;
    for (size_t left = keep_alive_max_count_; left > 0 && !stopping_; --left) {
        // Wait for the next request in short slices so a stop ends idle connections quickly.
        bool ready = stream.HasBuffered();
        for (int waited = 0; !ready && waited < keepAliveMs && !stopping_; waited += kStopCheckMs) {
            ready = WaitReadable(sock, std::min(kStopCheckMs, keepAliveMs - waited));
        }
        if (!ready) {
            break;
        }
        closeRequested = false;
        bool connectionClosed = false;
        const bool ok = process_request(
            stream, left == 1 || stopping_, connectionClosed, [&](httplib::Request& req) {
                stream.get_remote_ip_and_port(req.remote_addr, req.remote_port);
                stream.get_local_ip_and_port(req.local_addr, req.local_port);
            });
        if (closeRequested) {
            lingering = true;
            break;
        }
        if (!ok || connectionClosed) {
            break;
        }
    }
    closeRequested = false;
    if (lingering) {
        LingeringClose(sock);
    } else {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }
    return true;
}

}  // namespace orvanel::service
