/*
 * Runs loopback servers for tests and the waiting helpers that go with them. RawServer works on
 * plain sockets: one thread accepts, and each connection gets its own handler thread, which reads
 * a request, records it, copies the canned parts under the mutex and then plays them out as the
 * atomic flags direct. MirrorServer leaves HTTP to httplib and keeps its handler, table and
 * counters in Impl under one mutex. Answers are looked up after a request has arrived, so set them
 * before the client sends. WaitUntil runs Qt events on the calling thread while the servers work
 * on theirs.
 */
#include "TestServers.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QThread>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace orvanel::test {

namespace {

int ListenOnLoopback(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel pick a free port, so servers running at the same time do not
    // collide; getsockname below reads back the choice.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

// Reads one request: its head and as much body as Content-Length announces.
std::string ReadRequest(int connection, const std::atomic<bool>& stop) {
    std::string data;
    char buffer[4096];
    // Completeness is tested before polling, so a request that is already whole returns without
    // another wait. While idle, stop is seen within about 50 ms.
    while (!stop) {
        const size_t headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            size_t bodyLength = 0;
            const size_t field = data.find("Content-Length: ");
            // A match beyond the head belongs to the body and is ignored. Without the header the
            // body length stays 0.
            if (field != std::string::npos && field < headEnd) {
                bodyLength = std::stoul(data.substr(field + 16));
            }
            // The 4 is the blank line's CR LF CR LF: with headEnd 60 and a length of 10, reading
            // ends at 74 bytes.
            if (data.size() >= headEnd + 4 + bodyLength) {
                break;
            }
        }
        pollfd waiting{connection, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        // Zero means the peer closed, a negative value an error. Either way the bytes read so far
        // are returned, so a partial request is recorded too.
        if (got <= 0) {
            break;
        }
        data.append(buffer, static_cast<size_t>(got));
    }
    return data;
}

}  // namespace

RawServer::RawServer() {
    // The socket must listen before the thread starts, because Serve polls listener_. Clients can
    // connect as soon as the constructor returns.
    listener_ = ListenOnLoopback(&port_);
    thread_ = std::thread([this]() { Serve(); });
}

RawServer::~RawServer() {
    // Join the accepting thread first: it alone adds to handlers_, so the loop below can walk the
    // vector without a lock. The handlers end because they watch stop_ too.
    stop_ = true;
    thread_.join();
    for (auto& handler : handlers_) {
        handler.join();
    }
    ::close(listener_);
}

std::string RawServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RawServer::SetResponse(std::string bytes) {
    SetResponseParts({std::move(bytes)}, 0);
}

void RawServer::SetResponseParts(std::vector<std::string> parts, int pauseMs) {
    // Parts and pause change under one lock, so a handler never pairs new parts with an old pause.
    std::lock_guard lock(mutex_);
    parts_ = std::move(parts);
    pauseMs_ = pauseMs;
}

void RawServer::SetEndlessBody(std::string head) {
    SetResponse(std::move(head));
    // Nothing resets this flag, so later connections get the endless body as well, even after
    // another SetResponse.
    endless_ = true;
}

std::vector<std::string> RawServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RawServer::Serve() {
    while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection >= 0) {
            // With a thread for each connection, one that is silent or held open does not block
            // the next.
            handlers_.emplace_back([this, connection]() { Handle(connection); });
        }
    }
}

void RawServer::Handle(int connection) {
    const std::string request = ReadRequest(connection, stop_);
    std::vector<std::string> parts;
    int pauseMs = 0;
    {
        // The request is stored before any answer goes out, so a client that has its answer will
        // find the request in Requests(). Copying the parts keeps the sends and sleeps outside the
        // lock.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        parts = parts_;
        pauseMs = pauseMs_;
    }
    // silent_ wins over holdOpen_, and both win over endless_.
    if (silent_) {
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } else if (holdOpen_) {
        for (const std::string& part : parts) {
            ::send(connection, part.data(), part.size(), MSG_NOSIGNAL);
        }
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } else {
        // Pauses fall between parts, not before the first: three parts with 100 ms take about 200
        // ms.
        for (size_t i = 0; i < parts.size() && !stop_; ++i) {
            if (i > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            }
            ::send(connection, parts[i].data(), parts[i].size(), MSG_NOSIGNAL);
        }
        const std::string block(64 * 1024, 'x');
        while (endless_ && !stop_) {
            // Waits in short steps, so a peer that stops reading cannot hold the server.
            pollfd writable{connection, POLLOUT, 0};
            if (::poll(&writable, 1, 50) <= 0) {
                continue;
            }
            // A full send buffer is no error here, just a reason to poll again. Other failures
            // mean the connection is gone and count as a cut. MSG_NOSIGNAL keeps a closed peer
            // from ending the test process with SIGPIPE.
            if (::send(connection, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                errno != EAGAIN && errno != EWOULDBLOCK) {
                ++endlessCut_;
                break;
            }
        }
    }
    ::close(connection);
}

// The server's callbacks hold a plain pointer to this, which stays valid because the destructor
// joins the thread before impl_ is released.
struct MirrorServer::Impl {
    httplib::Server server;
    std::thread thread;
    mutable std::mutex mutex;
    std::function<MirrorReply(const std::string&)> soap;
    std::map<std::string, MirrorReply> gets;
    int soapCalls = 0;
    std::string lastSoapBody;
};

MirrorServer::MirrorServer() : impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    impl->server.Post("/webservice/server.php",
                      [impl](const httplib::Request& request, httplib::Response& response) {
                          // The handler is copied and called outside the lock, so it may itself
                          // call SoapCalls() or SetSoapHandler() without deadlock. With no handler
                          // set, the reply is a 500.
                          std::function<MirrorReply(const std::string&)> handler;
                          {
                              std::lock_guard lock(impl->mutex);
                              ++impl->soapCalls;
                              impl->lastSoapBody = request.body;
                              handler = impl->soap;
                          }
                          const MirrorReply reply =
                              handler ? handler(request.body) : MirrorReply{500, "", "text/plain"};
                          response.status = reply.status;
                          response.set_content(reply.body, reply.contentType.c_str());
                      });
    impl->server.Get(".*", [impl](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(impl->mutex);
        const auto found = impl->gets.find(request.path);
        if (found == impl->gets.end()) {
            response.status = 404;
            return;
        }
        response.status = found->second.status;
        response.set_content(found->second.body, found->second.contentType.c_str());
    });
    port_ = impl->server.bind_to_any_port("127.0.0.1");
    impl->thread = std::thread([impl]() { impl->server.listen_after_bind(); });
    // Waiting here means that clients, and stop() in the destructor, meet a running server.
    while (!impl->server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

MirrorServer::~MirrorServer() {
    impl_->server.stop();
    impl_->thread.join();
}

std::string MirrorServer::Base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void MirrorServer::SetSoapHandler(std::function<MirrorReply(const std::string&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->soap = std::move(handler);
}

void MirrorServer::SetGet(const std::string& path, MirrorReply reply) {
    std::lock_guard lock(impl_->mutex);
    // Replaces an earlier reply for the same path, so a test can change an answer between
    // requests.
    impl_->gets[path] = std::move(reply);
}

int MirrorServer::SoapCalls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->soapCalls;
}

std::string MirrorServer::LastSoapBody() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lastSoapBody;
}

int ClosedPort() {
    int port = 0;
    // Binding finds a free port and closing releases it, so a connection there is refused unless
    // something else takes the port.
    const int fd = ListenOnLoopback(&port);
    ::close(fd);
    return port;
}

std::string SoapReply(const std::string& value) {
    std::string escaped;
    // A single pass, so the ampersand of an inserted entity is not escaped again.
    for (const char c : value) {
        if (c == '&') {
            escaped += "&amp;";
        } else if (c == '<') {
            escaped += "&lt;";
        } else if (c == '>') {
            escaped += "&gt;";
        } else {
            escaped += c;
        }
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<SOAP-ENV:Body><ns1:SignalResponse xmlns:ns1=\"urn:HelloWorld\">"
           "<return xsi:type=\"xsd:string\">" +
           escaped + "</return></ns1:SignalResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

bool WaitUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // done() is checked before the limit, so a condition that already holds succeeds even with
        // a limit of 0.
        if (timer.elapsed() > limitMs) {
            return false;
        }
        // Callbacks of asynchronous operations run inside this call, on the waiting thread. The
        // short sleep keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace orvanel::test
