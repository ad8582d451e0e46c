#pragma once

#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QObject;

namespace orvanel {

// Initialises libcurl for the process. Call once on the main thread before the first transfer
// (the app's entry and every test main do); further calls do nothing.
void InitHttpGlobal();

// InitHttpGlobal for a program's start: where libcurl's set-up is safe beside other threads (it
// says so of itself), that part (OpenSSL's among it, about a millisecond) runs on a thread of its
// own while the caller goes on, and a transfer set up meanwhile waits for it inside libcurl. The
// set-up has finished once the object is gone; declare it after the application object.
class HttpGlobalSetup {
public:
    HttpGlobalSetup();
    ~HttpGlobalSetup();
    HttpGlobalSetup(const HttpGlobalSetup&) = delete;
    HttpGlobalSetup& operator=(const HttpGlobalSetup&) = delete;

private:
    std::thread thread_;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Limits of one transfer, in milliseconds. "send" and "receive" are the longest silence allowed
// while the request is going out and while the reply is coming in, so a slow but steady reply is
// not cut for its pauses. The whole transfer is still limited to connect + send + receive: a peer
// that dribbles a byte now and then would otherwise hold a poll (or the start-up) for ever.
struct HttpTimeouts {
    long connectMs = 15000;
    long sendMs = 15000;
    long receiveMs = 15000;

    bool operator==(const HttpTimeouts&) const = default;
};

// Largest reply bodies the client accepts. A SOAP reply of 100,000 records stays well below the
// first; the mirror list and the version file are a few lines.
inline constexpr std::size_t kSoapReplyLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kPlainFetchLimit = 64 * 1024;

// "Reply larger than 8 MiB": the error of a transfer stopped at its body limit.
std::string ReplyTooLargeText(std::size_t limit);

struct HttpRequest {
    // "GET" or "POST".
    std::string method = "GET";
    // Only http:// and https:// are ever fetched.
    std::string url;
    // Sent exactly in this order. libcurl adds nothing of its own besides "Host" (replaced when
    // a "Host" header is given here) and, for a POST, "Content-Length".
    HttpHeaders headers;
    std::string body;
    HttpTimeouts timeouts;
    // The transfer stops as soon as the reply body passes this many bytes (or announces more),
    // so a mirror gone wrong cannot make the client hold more than this.
    std::size_t maxBodyBytes = kSoapReplyLimit;

    bool operator==(const HttpRequest&) const = default;
};

struct HttpResponse {
    // False when no complete HTTP response arrived (refused, unreachable, time-out, bad URL).
    bool transportOk = false;
    int status = 0;
    // Reason phrase as the server wrote it ("Not Found").
    std::string reason;
    // Headers of the final response, names as sent.
    HttpHeaders headers;
    // Body with any transfer encoding (chunked) removed.
    std::string body;
    // When !transportOk: "Socket Error # <number> <text>" (see SocketErrorText), or
    // ReplyTooLargeText when bodyTooLarge.
    std::string error;
    // The body passed the request's limit; the transfer was stopped and the body dropped.
    bool bodyTooLarge = false;
};

// Runs HTTP transfers on worker threads and hands each result to a callback on the thread of
// the context object, through a queued call: the calling thread never waits on the network.
// Destroying the client aborts the transfers still running and joins their threads; no callback
// runs after the client or the context is gone.
class HttpClient {
public:
    using Callback = std::function<void(HttpResponse)>;

    explicit HttpClient(QObject* context);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void Send(HttpRequest request, Callback done);

    // Works out the request that follows a reply, on the worker; none stops there.
    using NextRequest = std::function<std::optional<HttpRequest>(const HttpResponse&)>;
    // As Send; once the reply is in, next runs on the worker and the request it names is sent
    // by the same worker at once, its reply going to nextDone the way done gets the first. For
    // a request that depends on another's reply, without waiting for the context's thread in
    // between. done still runs before nextDone, and AbortAll stops either.
    void SendThen(HttpRequest request, Callback done, NextRequest next, Callback nextDone);
    // Transfers started and not yet handed back (or aborted).
    int InFlight() const;
    // Aborts every running transfer and waits for its worker; their callbacks never run.
    void AbortAll();
    // Results whose workers have queued them for the context so far (a test hook: it tells when
    // a result is on its way but not yet delivered).
    int ResultsQueued() const;

    struct Transfer;

private:
    void ReapFinished();

    QPointer<QObject> context_;
    // Aborts the transfers when the context goes first, so no worker posts to a dead object.
    QMetaObject::Connection contextGone_;
    std::shared_ptr<bool> alive_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Transfer>> transfers_;
    std::shared_ptr<std::atomic<int>> inFlight_;
    std::shared_ptr<std::atomic<int>> queued_;
};

// The text of a failed transfer: "Socket Error # " + number + " " + description. The number is
// the system's error number where the system gave one (111 for a refused connection on Linux);
// a time-out gives 110 (ETIMEDOUT), a host that cannot be resolved (or a URL without a host)
// gives 11001, the number Windows sockets use for "host not found", and any other failure
// without a system number gives 103 (ECONNABORTED).
std::string SocketErrorText(int number, const std::string& description);

// ---- Plain fetch: the GET used for the mirror list and the version file ----

struct FetchResult {
    bool ok = false;
    std::string body;
    // "404 Not Found", "302 Found", "Socket Error # 111 ...".
    std::string error;
};

// The request of a plain fetch: HTTP/1.1 GET with exactly "Host" (the URL's host, no port),
// "Accept: text/html, */*" and the Indy agent string, in that order; the body is limited to
// kPlainFetchLimit.
HttpRequest MakePlainFetchRequest(const std::string& url, HttpTimeouts timeouts = {});
// A reply read the plain fetch's way: any status outside 2xx, or any "Location" header, is an
// error named by code and reason phrase.
FetchResult PlainFetchResult(const HttpResponse& response);
void PlainFetch(HttpClient& client, const std::string& url, std::function<void(FetchResult)> done,
                HttpTimeouts timeouts = {});

class MirrorList;

// The start-up refresh: fetches MirrorBaseUrl(current line) + "/webservice/server.txt" and
// replaces the list from the body. done receives "" on success, else the reason (a fetch error
// or the list's refusal of the body, which leaves the list as it was). The list must outlive the
// client.
// With then, the request it names for the refreshed list (on the worker, from a copy of the
// list refreshed as the list itself will be, or left as it is when the refresh fails) follows
// at once on the same worker, its reply going to thenDone after done has run.
using AfterRefresh = std::function<std::optional<HttpRequest>(const MirrorList& refreshed)>;
void RefreshMirrorList(HttpClient& client, MirrorList& mirrors,
                       std::function<void(std::string error)> done, HttpTimeouts timeouts = {},
                       AfterRefresh then = nullptr, HttpClient::Callback thenDone = nullptr);

}  // namespace orvanel
