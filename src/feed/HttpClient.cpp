#include "feed/HttpClient.h"

#include <curl/curl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include "base/ControlEscape.h"
#include "feed/MirrorList.h"
#include "platform/SocketErrors.h"

namespace orvanel {

namespace {

// Blocks from this size on are mapped on their own rather than taken from a malloc arena.
constexpr int kLargeBlockBytes = 256 * 1024;

using Clock = std::chrono::steady_clock;

constexpr int kHostNotFound = 11001;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string_view Trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A Content-Length value as a number; one that does not read as a number counts as 0, which
// leaves the check to the body's own length.
std::size_t AnnouncedLength(std::string_view value) {
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error == std::errc::result_out_of_range) {
        return std::numeric_limits<std::size_t>::max();
    }
    (void)end;
    return error == std::errc() ? length : 0;
}

bool HasHeader(const HttpHeaders& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (EqualsIgnoreCase(header.first, name)) {
            return true;
        }
    }
    return false;
}

void SetUpAllocator() {
#ifdef __GLIBC__
    // A reply body grows on its transfer's worker thread, up to the reply limit. By default glibc
    // raises its mmap threshold to the largest block freed so far, so after one large reply every
    // later one is carved from the malloc arena of whichever worker ran it, and each arena keeps
    // its high-water mark for the life of the process: a mirror sending oversized replies would
    // leave many times the limit resident. A fixed threshold keeps large blocks mapped on their
    // own, so dropping a body hands its memory back at once.
    static const int fixedThreshold = mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
    (void)fixedThreshold;
#endif
}

void SetUpCurl() {
    static const CURLcode once = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)once;
}

}  // namespace

void InitHttpGlobal() {
    SetUpCurl();
    SetUpAllocator();
}

HttpGlobalSetup::HttpGlobalSetup() {
    SetUpAllocator();
    // Taken under libcurl's own lock since 7.84, which also makes a transfer set up meanwhile
    // wait for it; older ones need it done before any other thread could use libcurl.
    if ((curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_THREADSAFE) != 0) {
        thread_ = std::thread(SetUpCurl);
    } else {
        SetUpCurl();
    }
}

HttpGlobalSetup::~HttpGlobalSetup() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string ReplyTooLargeText(std::size_t limit) {
    constexpr std::size_t kKiB = 1024;
    constexpr std::size_t kMiB = 1024 * kKiB;
    std::string size;
    if (limit >= kMiB && limit % kMiB == 0) {
        size = std::to_string(limit / kMiB) + " MiB";
    } else if (limit >= kKiB && limit % kKiB == 0) {
        size = std::to_string(limit / kKiB) + " KiB";
    } else {
        size = std::to_string(limit) + " bytes";
    }
    return "Reply larger than " + size;
}

std::string SocketErrorText(int number, const std::string& description) {
    std::string text = "Socket Error # " + std::to_string(number);
    if (!description.empty()) {
        text += " " + description;
    }
    return text;
}

struct HttpClient::Transfer {
    HttpRequest request;
    Callback done;
    // A request that follows this one on the same worker, and where its reply goes.
    NextRequest next;
    Callback nextDone;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::thread thread;
    std::atomic<bool> abort{false};
    // Set by AbortAll; a result already on its way to the context is then dropped.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> finished{false};

    // Touched only by the worker (libcurl runs the callbacks inside curl_multi_perform).
    HttpResponse response;
    bool connected = false;
    bool uploadDone = false;
    curl_off_t lastUp = 0;
    curl_off_t lastDown = 0;
    Clock::time_point lastActivity;
    // The body passed request.maxBodyBytes; the transfer was stopped there.
    bool tooLarge = false;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        if (easy != nullptr) {
            if (multi != nullptr) {
                curl_multi_remove_handle(multi, easy);
            }
            curl_easy_cleanup(easy);
        }
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
        curl_slist_free_all(headerList);
    }

    void Touch() { lastActivity = Clock::now(); }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t length = size * count;
        std::string& body = self->response.body;
        const size_t limit = self->request.maxBodyBytes;
        if (length > limit - std::min(limit, body.size())) {
            // Any count other than length stops the transfer at once.
            self->tooLarge = true;
            return 0;
        }
        if (body.size() + length > body.capacity()) {
            // Doubling as append would, but never past the limit: the string's own growth could
            // otherwise reserve nearly twice the limit for a body just under it.
            body.reserve(std::min(limit, std::max(body.capacity() * 2, body.size() + length)));
        }
        body.append(data, length);
        self->uploadDone = true;
        self->Touch();
        return length;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const std::string_view line(data, size * count);
        self->uploadDone = true;
        self->Touch();
        if (line.rfind("HTTP/", 0) == 0) {
            // A new response (after "100 Continue", or the only one): its own status and headers.
            self->response.headers.clear();
            self->response.reason.clear();
            const size_t codeStart = line.find(' ');
            if (codeStart != std::string_view::npos) {
                const std::string_view rest = line.substr(codeStart + 1);
                const size_t reasonStart = rest.find(' ');
                if (reasonStart != std::string_view::npos) {
                    self->response.reason = std::string(Trim(rest.substr(reasonStart + 1)));
                }
            }
            return size * count;
        }
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view name = Trim(line.substr(0, colon));
            const std::string_view value = Trim(line.substr(colon + 1));
            if (EqualsIgnoreCase(name, "Content-Length") &&
                AnnouncedLength(value) > self->request.maxBodyBytes) {
                // Refused before the first byte of the body arrives.
                self->tooLarge = true;
                return 0;
            }
            self->response.headers.emplace_back(std::string(name), std::string(value));
        }
        return size * count;
    }

    static int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal,
                          curl_off_t ulnow) {
        auto* self = static_cast<Transfer*>(user);
        if (self->abort.load()) {
            return 1;
        }
        if (dlnow != self->lastDown || ulnow != self->lastUp) {
            self->lastDown = dlnow;
            self->lastUp = ulnow;
            self->Touch();
        }
        if (ultotal > 0 && ulnow >= ultotal) {
            self->uploadDone = true;
        }
        return 0;
    }

    static int OnConnected(void* user, char*, char*, int, int) {
        auto* self = static_cast<Transfer*>(user);
        self->connected = true;
        self->Touch();
        return CURL_PREREQFUNC_OK;
    }

    // The next request on the same worker: the multi handle stays (AbortAll may be waking it
    // at any moment), the easy handle and everything of the reply are made afresh.
    void Restart(HttpRequest following) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        easy = nullptr;
        curl_slist_free_all(headerList);
        headerList = nullptr;
        request = std::move(following);
        response = HttpResponse();
        connected = false;
        lastUp = 0;
        lastDown = 0;
        tooLarge = false;
        errorBuffer[0] = '\0';
        PrepareRequest();
    }

    void Prepare() {
        multi = curl_multi_init();
        PrepareRequest();
    }

    void PrepareRequest() {
        easy = curl_easy_init();
        uploadDone = request.method != "POST";

        for (const auto& [name, value] : request.headers) {
            // "Name;" is libcurl's way to send a header with an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            headerList = curl_slist_append(headerList, line.c_str());
        }
        // Headers libcurl would add on its own are switched off unless the caller sent them.
        std::vector<const char*> suppressed = {"Accept", "Expect"};
        if (request.method == "POST") {
            suppressed.push_back("Content-Type");
        }
        for (const char* name : suppressed) {
            if (!HasHeader(request.headers, name)) {
                headerList = curl_slist_append(headerList, (std::string(name) + ":").c_str());
            }
        }

        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Every transfer has a connection of its own, closed as soon as the reply is in.
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, request.timeouts.connectMs);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::OnConnected);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
        if (request.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
    }

    // Runs the transfer to its end on the worker thread. Returns false when it was aborted.
    bool Run() {
        curl_multi_add_handle(multi, easy);
        Touch();
        const Clock::time_point deadline =
            lastActivity + std::chrono::milliseconds(std::max(0L, request.timeouts.connectMs) +
                                                     std::max(0L, request.timeouts.sendMs) +
                                                     std::max(0L, request.timeouts.receiveMs));
        bool timedOut = false;
        int running = 1;
        while (true) {
            if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) {
                break;
            }
            if (abort.load()) {
                return false;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            long waitMs = std::min(100L, static_cast<long>(left));
            if (connected) {
                // Silence is measured by us rather than LOW_SPEED_TIME, whose unit is a second.
                const long limit =
                    uploadDone ? request.timeouts.receiveMs : request.timeouts.sendMs;
                const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      Clock::now() - lastActivity)
                                      .count();
                if (idle >= limit) {
                    timedOut = true;
                    break;
                }
                waitMs = std::min(waitMs, limit - static_cast<long>(idle));
            }
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max(waitMs, 1L)), nullptr);
        }
        if (abort.load()) {
            return false;
        }

        CURLcode code = CURLE_OK;
        int pending = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
            if (message->msg == CURLMSG_DONE) {
                code = message->data.result;
            }
        }
        if (tooLarge) {
            response.transportOk = false;
            response.status = 0;
            // Handed back empty, and its memory with it: the result may wait in a queue.
            std::string().swap(response.body);
            response.error = ReplyTooLargeText(request.maxBodyBytes);
            response.bodyTooLarge = true;
            return true;
        }
        if (timedOut) {
            Failed(platform::SocketTimedOut(), "Connection timed out");
            return true;
        }
        if (code != CURLE_OK) {
            long osErrno = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
            const std::string curlText =
                errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl_easy_strerror(code);
            if (code == CURLE_OPERATION_TIMEDOUT) {
                Failed(platform::SocketTimedOut(), "Connection timed out");
            } else if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
                       code == CURLE_URL_MALFORMAT) {
                Failed(kHostNotFound, curlText);
            } else if (osErrno != 0) {
                Failed(static_cast<int>(osErrno),
                       platform::SocketErrorDescription(static_cast<int>(osErrno)));
            } else {
                Failed(platform::SocketAborted(), curlText);
            }
            return true;
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        response.status = static_cast<int>(status);
        response.transportOk = true;
        return true;
    }

    void Failed(int number, const std::string& description) {
        response.transportOk = false;
        response.status = 0;
        response.body.clear();
        response.error = SocketErrorText(number, description);
    }
};

HttpClient::HttpClient(QObject* context)
    : context_(context),
      alive_(std::make_shared<bool>(true)),
      inFlight_(std::make_shared<std::atomic<int>>(0)),
      queued_(std::make_shared<std::atomic<int>>(0)) {
    if (context != nullptr) {
        contextGone_ = QObject::connect(context, &QObject::destroyed, [this]() {
            *alive_ = false;
            AbortAll();
        });
    }
}

HttpClient::~HttpClient() {
    QObject::disconnect(contextGone_);
    *alive_ = false;
    AbortAll();
}

void HttpClient::AbortAll() {
    std::vector<std::unique_ptr<Transfer>> transfers;
    {
        std::lock_guard lock(mutex_);
        transfers.swap(transfers_);
    }
    for (auto& transfer : transfers) {
        transfer->abort = true;
        *transfer->cancelled = true;
        curl_multi_wakeup(transfer->multi);
    }
    for (auto& transfer : transfers) {
        if (transfer->thread.joinable()) {
            transfer->thread.join();
        }
    }
}

int HttpClient::InFlight() const {
    return inFlight_->load();
}

int HttpClient::ResultsQueued() const {
    return queued_->load();
}

void HttpClient::ReapFinished() {
    std::vector<std::unique_ptr<Transfer>> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            if ((*it)->finished.load()) {
                done.push_back(std::move(*it));
                it = transfers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& transfer : done) {
        transfer->thread.join();
    }
}

void HttpClient::Send(HttpRequest request, Callback done) {
    SendThen(std::move(request), std::move(done), nullptr, nullptr);
}

void HttpClient::SendThen(HttpRequest request, Callback done, NextRequest next, Callback nextDone) {
    ReapFinished();
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->done = std::move(done);
    transfer->next = std::move(next);
    transfer->nextDone = std::move(nextDone);
    transfer->Prepare();
    Transfer* raw = transfer.get();
    QObject* context = context_.data();
    std::shared_ptr<bool> alive = alive_;
    std::shared_ptr<std::atomic<int>> inFlight = inFlight_;
    std::shared_ptr<std::atomic<int>> queued = queued_;
    inFlight->fetch_add(1);
    {
        std::lock_guard lock(mutex_);
        transfers_.push_back(std::move(transfer));
    }
    // The worker only posts; the callback itself runs on the context's thread. The client joins
    // the worker before it goes, and Qt drops queued calls of a destroyed context.
    raw->thread = std::thread([raw, context, alive, inFlight, queued]() {
        bool completed = raw->Run();
        while (completed && context != nullptr) {
            // The following request is worked out before this reply is handed over (the reply
            // moves with it), and counted in flight before this one stops being.
            std::optional<HttpRequest> following;
            if (raw->next && !raw->abort.load()) {
                following = raw->next(raw->response);
                if (following) {
                    inFlight->fetch_add(1);
                }
            }
            QMetaObject::invokeMethod(
                context,
                [alive, inFlight, cancelled = raw->cancelled, done = std::move(raw->done),
                 response = std::move(raw->response)]() mutable {
                    inFlight->fetch_sub(1);
                    if (*alive && !*cancelled) {
                        done(std::move(response));
                    }
                },
                Qt::QueuedConnection);
            queued->fetch_add(1);
            if (!following) {
                raw->finished = true;
                return;
            }
            raw->done = std::move(raw->nextDone);
            raw->next = nullptr;
            raw->Restart(std::move(*following));
            completed = raw->Run();
        }
        inFlight->fetch_sub(1);
        raw->finished = true;
    });
}

// ---- Plain fetch ----

namespace {

std::string HostOfUrl(const std::string& url) {
    std::string host;
    CURLU* handle = curl_url();
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr) {
            host = part;
        }
        curl_free(part);
    }
    curl_url_cleanup(handle);
    return host;
}

}  // namespace

HttpRequest MakePlainFetchRequest(const std::string& url, HttpTimeouts timeouts) {
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"Host", HostOfUrl(url)},
                       {"Accept", "text/html, */*"},
                       {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"}};
    request.timeouts = timeouts;
    request.maxBodyBytes = kPlainFetchLimit;
    return request;
}

FetchResult PlainFetchResult(const HttpResponse& response) {
    FetchResult result;
    if (!response.transportOk) {
        result.error = response.error;
        return result;
    }
    const bool redirected = HasHeader(response.headers, "Location");
    if (response.status < 200 || response.status > 299 || redirected) {
        result.error = std::to_string(response.status);
        if (!response.reason.empty()) {
            result.error += " " + EscapeControls(response.reason);
        }
        return result;
    }
    result.ok = true;
    result.body = response.body;
    return result;
}

void PlainFetch(HttpClient& client, const std::string& url, std::function<void(FetchResult)> done,
                HttpTimeouts timeouts) {
    client.Send(
        MakePlainFetchRequest(url, timeouts),
        [done = std::move(done)](HttpResponse response) { done(PlainFetchResult(response)); });
}

void RefreshMirrorList(HttpClient& client, MirrorList& mirrors,
                       std::function<void(std::string error)> done, HttpTimeouts timeouts,
                       AfterRefresh then, HttpClient::Callback thenDone) {
    const std::string url = MirrorBaseUrl(mirrors.CurrentLine()) + "/webservice/server.txt";
    auto apply = [&mirrors, done = std::move(done)](HttpResponse response) {
        const FetchResult result = PlainFetchResult(response);
        if (!result.ok) {
            done(result.error);
            return;
        }
        done(mirrors.ReplaceFromRefreshBody(result.body));
    };
    if (!then) {
        client.Send(MakePlainFetchRequest(url, timeouts), std::move(apply));
        return;
    }
    // The worker refreshes a copy of the list the same way, so the following request goes where
    // it would go once the list itself is refreshed.
    client.SendThen(
        MakePlainFetchRequest(url, timeouts), std::move(apply),
        [list = mirrors, then = std::move(then)](const HttpResponse& response) {
            MirrorList refreshed = list;
            if (const FetchResult result = PlainFetchResult(response); result.ok) {
                refreshed.ReplaceFromRefreshBody(result.body);
            }
            return then(refreshed);
        },
        std::move(thenDone));
}

}  // namespace orvanel
