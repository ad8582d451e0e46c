#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvanel::test {

// A TCP server on 127.0.0.1 that records each request's raw bytes and answers with canned bytes,
// optionally in parts with pauses between them, or never answers at all.
class RawServer {
public:
    RawServer();
    ~RawServer();

    int Port() const { return port_; }
    std::string Url(const std::string& path) const;
    void SetResponse(std::string bytes);
    void SetResponseParts(std::vector<std::string> parts, int pauseMs);
    // Accept and read, but never answer (until the server is destroyed).
    void SetSilent(bool silent) { silent_ = silent; }
    // After the answer, keep the connection open without a further byte (until the server is
    // destroyed).
    void SetHoldOpen(bool hold) { holdOpen_ = hold; }
    // Answer with head, then body bytes without end until the peer closes the connection.
    void SetEndlessBody(std::string head);
    // Connections whose endless body the peer has cut off.
    int EndlessBodiesCut() const { return endlessCut_; }
    std::vector<std::string> Requests() const;

private:
    void Serve();
    void Handle(int connection);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> silent_{false};
    std::atomic<bool> holdOpen_{false};
    std::atomic<bool> endless_{false};
    std::atomic<int> endlessCut_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> parts_;
    int pauseMs_ = 0;
    std::vector<std::string> requests_;
    std::vector<std::thread> handlers_;
    std::thread thread_;
};

struct MirrorReply {
    int status = 200;
    std::string body;
    std::string contentType = "text/xml";
};

// A mirror of the signal service on 127.0.0.1 (cpp-httplib): SOAP at /webservice/server.php,
// any other GET path from a table.
class MirrorServer {
public:
    MirrorServer();
    ~MirrorServer();

    int Port() const { return port_; }
    std::string Base() const;
    // Answers each SOAP request; gets the request body.
    void SetSoapHandler(std::function<MirrorReply(const std::string& body)> handler);
    void SetGet(const std::string& path, MirrorReply reply);
    int SoapCalls() const;
    std::string LastSoapBody() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// A complete response with Content-Length: "HTTP/1.1 " + status, extra header lines, body.
inline std::string HttpReply(const std::string& status, const std::string& body,
                             const std::string& extraHeaders = "") {
    return "HTTP/1.1 " + status + "\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A loopback port that nothing listens on.
int ClosedPort();

// The SOAP reply that carries value as the operation's result.
std::string SoapReply(const std::string& value);

// Processes events until done() is true; false when the limit passed first.
bool WaitUntil(const std::function<bool()>& done, int limitMs = 10000);

// Starts an asynchronous operation whose callback receives a T and waits for it.
template <typename T>
std::optional<T> Await(const std::function<void(std::function<void(T)>)>& start,
                       int limitMs = 10000) {
    auto result = std::make_shared<std::optional<T>>();
    start([result](T value) { *result = std::move(value); });
    WaitUntil([&]() { return result->has_value(); }, limitMs);
    return *result;
}

}  // namespace orvanel::test
