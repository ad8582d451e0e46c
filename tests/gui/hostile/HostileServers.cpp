/*
 * Runs a small HTTP server on the loopback address that reads a request properly and then
 * misbehaves: it stays silent, resets the connection, or sends a valid reply one byte at a time.
 * One thread accepts connections and starts a handler thread for each. All of them watch stop_,
 * and their waits are cut into slices of at most 50 ms, so the destructor can join them soon after
 * setting it.
 */
#include "HostileServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "SoapMirror.h"

// The socket is listening before the thread starts, so a client may connect as soon as the
// constructor returns; until it is accepted it waits in the backlog.
FaultyMirror::FaultyMirror(Mode mode, int trickleIntervalMs)
    : mode_(mode), intervalMs_(trickleIntervalMs) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so servers can run side by side. getsockname then
    // reads back the number for BaseUrl.
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

FaultyMirror::~FaultyMirror() {
    stop_ = true;
    // The accepting thread must end first. Otherwise it could add a handler after the swap, and
    // destroying a thread that was not joined terminates the program.
    thread_.join();
    std::vector<std::thread> handlers;
    {
        std::lock_guard lock(mutex_);
        handlers.swap(handlers_);
    }
    for (std::thread& handler : handlers) {
        handler.join();
    }
    ::close(listener_);
}

std::string FaultyMirror::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

// Returns true once a requested event is ready, and false on timeout, a failed poll or a stop. A
// wait of 120 ms polls for about 50, 50 and 20 ms, then looks once more without waiting before it
// gives up.
bool FaultyMirror::WaitFor(int fd, short events, int ms) const {
    // Short slices, so a stopping server never waits long for a quiet peer.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::clamp<long>(left, 0, 50)));
        if (ready > 0) {
            return (entry.revents & events) != 0;
        }
        if (ready < 0 || left <= 0) {
            return false;
        }
    }
    return false;
}

void FaultyMirror::Serve() {
    while (!stop_) {
        if (!WaitFor(listener_, POLLIN, 50)) {
            continue;
        }
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        ++connections_;
        std::lock_guard lock(mutex_);
        // Handle returns from many places and leaves closing to this function. Its Reset mode
        // depends on that, as the close right after it sends the reset.
        handlers_.emplace_back([this, connection] {
            Handle(connection);
            ::close(connection);
        });
    }
}

void FaultyMirror::Handle(int connection) {
    // The request: headers, then as many body bytes as Content-Length names.
    std::string request;
    // The largest value means the length is not yet known, so reading goes on until the headers
    // are complete. If they end at offset 100 and name 20 body bytes, this becomes 124.
    size_t wanted = std::string::npos;
    while (!stop_ && request.size() < wanted) {
        if (!WaitFor(connection, POLLIN, 10000)) {
            return;
        }
        char buffer[4096];
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return;
        }
        request.append(buffer, static_cast<size_t>(got));
        const size_t headersEnd = request.find("\r\n\r\n");
        if (wanted == std::string::npos && headersEnd != std::string::npos) {
            size_t body = 0;
            const size_t field = request.find("Content-Length: ");
            // A match beyond the headers is body text and does not count. Without the field the
            // body is taken as empty.
            if (field != std::string::npos && field < headersEnd) {
                body = std::stoul(request.substr(field + 16));
            }
            wanted = headersEnd + 4 + body;
        }
    }
    switch (mode_) {
        case Mode::Stall:
            while (!stop_) {
                // Drain whatever comes and say nothing; a peer that closes ends it.
                if (WaitFor(connection, POLLIN, 50)) {
                    char buffer[256];
                    if (::recv(connection, buffer, sizeof buffer, 0) <= 0) {
                        return;
                    }
                }
            }
            return;
        case Mode::Reset: {
            // A zero linger time makes close() send RST instead of FIN.
            const linger hard{1, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            return;
        }
        case Mode::Trickle: {
            // The status line and headers come at once; the body then drips, so every byte
            // counts as a sign of life.
            const std::string body =
                orvanel::guitest::SoapEnvelope("(Symbol=EURUSD,Signal=0,Price=1,Time=x,D=1)");
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n";
            // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end
            // the whole test process.
            if (::send(connection, head.data(), head.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(head.size())) {
                return;
            }
            const std::string& reply = body;
            for (const char byte : reply) {
                if (::send(connection, &byte, 1, MSG_NOSIGNAL) != 1) {
                    return;
                }
                // Sleeps in slices and notices a client that has gone.
                const auto end =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs_);
                // Waits in full slices of 50 ms, so an interval of 120 ms takes about 150 on a
                // quiet connection.
                while (!stop_ && std::chrono::steady_clock::now() < end) {
                    pollfd entry{connection, POLLIN, 0};
                    // Any event counts here, a hang-up included, and the read then tells data to
                    // discard from a closed connection.
                    if (::poll(&entry, 1, 50) > 0) {
                        char buffer[256];
                        if (::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                            return;
                        }
                    }
                }
                if (stop_) {
                    return;
                }
            }
            return;
        }
    }
}
