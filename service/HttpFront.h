#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanel::service {

// One request as the front read it. Header names are lower-case.
struct HttpRequest {
    std::string method;
    // The request target as sent, or its path and query when it came in absolute form
    // ("http://host/path").
    std::string path;
    bool http10 = false;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string remoteAddress;
    std::string body;

    // The value of the first header of that (lower-case) name, or nullptr.
    const std::string* Header(std::string_view name) const;
    // The request announced a body (a length above 0 or a transfer coding).
    bool AnnouncesBody() const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;
    // Shared rather than copied: the same reply bytes go to every caller of a tick.
    std::shared_ptr<const std::string> body;
    // A file sent after the head instead of body; the front closes it.
    int fileFd = -1;
    std::uint64_t fileSize = 0;
    // End the connection once the response is written.
    bool close = false;

    void SetBody(std::string text, std::string type);
};

struct HttpFrontOptions {
    int threads = 1;
    int maxConnections = 10000;
    int requestTimeoutMs = 5000;
    int maxPendingPerAddress = 16;
    std::vector<std::string> trustedProxies;  // canonical numeric addresses
    std::size_t maxBody = 64 * 1024;
    std::size_t maxHead = 16 * 1024;
    int keepAliveMs = 5000;
    int writeTimeoutMs = 10000;
    bool verbose = false;
};

// What the front asks of the service behind it. Called on the front's threads, concurrently.
class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // Called once the head is in. Return true with res filled to answer from the head alone
    // (a body sent with such a request is never parsed: the connection closes after the
    // answer); false to have the body read and Serve called.
    virtual bool Route(const HttpRequest& head, HttpResponse& res) = 0;
    virtual void Serve(const HttpRequest& request, HttpResponse& res) = 0;
    // The answer to a request the front refuses by itself (400, 408, 413, 429, 431, 503).
    // It is sent with Content-Type and Content-Length like every other response.
    // request is nullptr when its head was not read.
    virtual void Refuse(int status, const HttpRequest* request, HttpResponse& res) = 0;
};

// A small HTTP/1.1 server on Boost.Asio, with Boost.Beast parsing every request and framing
// every response: a few event-loop threads, each serving many non-blocking connections, so a
// connection that sends slowly costs a descriptor and a bounded buffer, never a thread. A
// request's head and body must arrive within one total time from its first byte; connections
// still sending are bounded per client address (per /64 for IPv6); when the connection budget
// is spent, idle keep-alive connections go first.
class HttpFront {
public:
    HttpFront(HttpFrontOptions options, HttpHandler& handler);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds and listens; returns the port bound (the chosen one for port 0). Throws Error.
    int Listen(const std::string& host, int port);
    // Starts the event-loop threads on every address bound so far.
    void Start();
    // Stops accepting, ends idle and unfinished requests, lets responses being written finish
    // (for a short while) and joins the threads. Idempotent.
    void Stop();

    // Requests answered so far, refusals included.
    std::uint64_t RequestsAnswered() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What a client's unfinished requests are counted and its refusals logged under: an IPv4 address
// as it is, an IPv6 address as its /64 ("2001:db8:1:2::/64"), since one host commonly has a
// whole /64 to pick addresses from.
std::string ClientKey(const std::string& address);

// "Not Found" for 404 and so on; "Error N" for codes without a phrase here.
std::string ReasonPhrase(int status);

}  // namespace orvanel::service
