/*
 * Keeps a market moving and serves its latest state over HTTP. Either a ticker thread advances a
 * simulated or replayed market, or a Redis follower delivers states from elsewhere; both end in
 * Install, which prepares the complete SOAP reply and swaps in a new immutable snapshot. Request
 * threads copy the snapshot pointer under a short lock and never touch the market. Route settles
 * what it can from the request head and leaves SOAP calls to Serve. The constructor prepares
 * everything, Start binds the ports and starts the work, and Stop ends it in a fixed order.
 */
#include "service/SignalServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

#include "base/Error.h"
#include "service/HttpFront.h"
#include "service/Market.h"
#include "service/RandomWalk.h"
#include "service/RedisLink.h"
#include "service/ReplayTape.h"
#include "service/SnapshotCodec.h"
#include "service/SoapMessages.h"

namespace orvanel::service {

namespace {

// Applied twice: Route compares it with the declared length, and the HTTP front gets it as
// maxBody.
constexpr size_t kMaxRequestBody = 64 * 1024;
// The random walk's indicators settle within a few of their longest window; the first payload
// should already show trends rather than a row of zeros.
constexpr int kWarmupTicks = 300;

constexpr const char* kSoapPath = "/webservice/server.php";
constexpr const char* kMirrorListPath = "/webservice/server.txt";
constexpr const char* kVersionPath = "/ver.txt";
constexpr const char* kSoapContentType = "text/xml; charset=UTF-8";

// The only two paths that reach the disk, each mapped to one fixed file name. Nothing of the
// request path is ever joined to a directory.
struct Installer {
    const char* path;
    const char* fileName;
};
constexpr Installer kInstallers[] = {
    {"/en/Orvanel_en_setup.exe", "Orvanel_en_setup.exe"},
    {"/cn/orvanel/Orvanel_setup.exe", "Orvanel_setup.exe"},
};

// Gives nothing for a missing or malformed header. A number too big for 64 bits becomes UINT64_MAX
// instead, so that it counts as too large and not as absent.
std::optional<std::uint64_t> DeclaredLength(const HttpRequest& req) {
    const std::string* text = req.Header("content-length");
    if (text == nullptr) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), length);
    if (ec == std::errc::result_out_of_range) {
        return UINT64_MAX;
    }
    return ec == std::errc() && ptr == text->data() + text->size() ? std::optional(length)
                                                                   : std::nullopt;
}

void SetFault(HttpResponse& res, int status, const std::string& faultString) {
    res.status = status;
    res.SetBody(BuildClientFault(faultString), kSoapContentType);
}

void SetText(HttpResponse& res, int status, const std::string& text) {
    res.status = status;
    res.SetBody(text, "text/plain");
}

std::string TooLargeText() {
    return "Request body larger than " + std::to_string(kMaxRequestBody) + " bytes";
}

std::uint64_t RandomSeed() {
    std::random_device device;
    // random_device yields 32 bits a call, so one call fills the upper half and a second the
    // lower.
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

// The HTTP front is handed a reference to this object, and the ticker and follower callbacks
// capture one, so it has to stay at one address while they run.
struct SignalServer::Impl : HttpHandler {
    ServiceOptions options;
    std::uint64_t seed = 0;
    int skippedReplayLines = 0;
    // Null for a follower. Once Start has run, only the ticker thread uses it, which is why it
    // needs no lock.
    std::unique_ptr<Market> market;

    // Guards the pointer, not what it points to: a snapshot is not changed after Install has
    // stored it.
    mutable std::mutex snapshotMutex;
    std::shared_ptr<const Snapshot> snapshot;

    std::unique_ptr<HttpFront> http;
    // One entry per options.listens, in the same order; BaseUrl pairs the two by index.
    std::vector<int> ports;
    // Written in Start before the front starts, then read by request threads without a lock.
    std::string mirrorText;
    bool started = false;

    std::mutex tickerMutex;
    std::condition_variable tickerWake;
    // Guarded by tickerMutex.
    bool stopping = false;
    std::thread tickerThread;

    std::unique_ptr<RedisPublisher> publisher;
    std::unique_ptr<RedisFollower> follower;
    std::uint64_t followedTicks = 0;  // only the follower's thread counts

    void Publish(std::uint64_t tick) {
        Install(tick, market->MarketTime(), market->Payload());
        if (publisher) {
            // Reads back the snapshot installed just above. No other thread installs one here,
            // because a publisher and a follower cannot be configured together.
            const auto current = Current();
            publisher->Offer(EncodeSnapshot(current->marketTime, current->payload));
        }
    }

    // All the slow work happens before the lock is taken, so readers wait for no more than a
    // pointer assignment. A request still holding the previous snapshot keeps it alive through its
    // own shared pointer.
    void Install(std::uint64_t tick, std::int64_t marketTime, std::string payload) {
        auto next = std::make_shared<Snapshot>();
        next->tick = tick;
        next->marketTime = marketTime;
        next->payload = std::move(payload);
        // Built once per tick and shared by the replies, however many clients poll. It reads
        // next->payload, so it has to come after the move.
        next->soapReply = std::make_shared<const std::string>(BuildSignalResponse(next->payload));
        std::lock_guard lock(snapshotMutex);
        snapshot = std::move(next);
    }

    // Null until the first Install, which for a follower means until its first message arrives.
    std::shared_ptr<const Snapshot> Current() const {
        std::lock_guard lock(snapshotMutex);
        return snapshot;
    }

    void RunTicker() {
        std::uint64_t tick = 0;
        std::unique_lock lock(tickerMutex);
        // wait_for returns false when the time is up, which means another tick, and true once
        // stopping is set, which ends the loop. The pause starts after the work, so the real
        // period is tickMs plus the time a tick takes.
        while (!tickerWake.wait_for(lock, std::chrono::milliseconds(options.tickMs),
                                    [this] { return stopping; })) {
            // Released during the tick so that Stop can set its flag at once; the flag is seen at
            // the next wait_for, before any sleeping.
            lock.unlock();
            market->Tick();
            Publish(++tick);
            lock.lock();
        }
    }

    bool Route(const HttpRequest& req, HttpResponse& res) override;
    void Serve(const HttpRequest& req, HttpResponse& res) override;
    void Refuse(int status, const HttpRequest* req, HttpResponse& res) override;
    void ServeInstaller(const Installer& installer, HttpResponse& res);
};

// Everything but the SOAP call itself is answered here, before any request body is read.
bool SignalServer::Impl::Route(const HttpRequest& req, HttpResponse& res) {
    const bool get = req.method == "GET" || req.method == "HEAD";
    const auto methodNotAllowed = [&](const char* allow) {
        SetText(res, 405, "Method Not Allowed");
        res.headers.emplace_back("Allow", allow);
    };
    if (req.path == kSoapPath && req.method == "POST") {
        const auto length = DeclaredLength(req);
        // A length of 65536 passes and 65537 does not. An undeclared or unreadable length is let
        // through too, leaving the limit to the front's maxBody.
        if (!length || *length <= kMaxRequestBody) {
            return false;  // read and answered by Serve
        }
        SetFault(res, 413, TooLargeText());
        // The body has not been read; on a connection kept open its bytes would be taken for the
        // next request.
        res.close = true;
        return true;
    }
    if (req.path == kSoapPath) {
        methodNotAllowed("POST");
        return true;
    }
    if (req.path == kMirrorListPath) {
        if (!get) {
            methodNotAllowed("GET, HEAD");
        } else {
            SetText(res, 200, mirrorText);
        }
        return true;
    }
    if (req.path == kVersionPath) {
        if (!get) {
            methodNotAllowed("GET, HEAD");
        } else {
            SetText(res, 200, options.version);
        }
        return true;
    }
    for (const Installer& installer : kInstallers) {
        if (req.path == installer.path) {
            if (!get) {
                methodNotAllowed("GET, HEAD");
            } else {
                ServeInstaller(installer, res);
            }
            return true;
        }
    }
    SetText(res, 404, "Not Found");
    return true;
}

void SignalServer::Impl::Serve(const HttpRequest& req, HttpResponse& res) {
    // A client sends the same call bytes on every poll, and the reply does not depend on its
    // arguments once they are valid: a call equal to the last valid one on this thread needs
    // no second reading of its XML.
    thread_local std::string lastValidCall;
    if (req.body != lastValidCall) {
        const SignalRequestParse parsed = ParseSignalRequest(req.body);
        if (!parsed.ok) {
            // SOAP over HTTP sends faults with status 500, even when the request itself is to
            // blame.
            SetFault(res, 500, parsed.fault);
            return;
        }
        lastValidCall = req.body;
    }
    // The local copy keeps this snapshot alive if a tick replaces it meanwhile.
    const std::shared_ptr<const Snapshot> current = Current();
    // Happens only to a follower, since otherwise the constructor installs a snapshot before the
    // front exists.
    if (!current) {
        SetFault(res, 503, "No signal data yet: the market source has not been heard from");
        res.headers.emplace_back("Retry-After", "1");
        return;
    }
    res.status = 200;
    res.contentType = kSoapContentType;
    res.body = current->soapReply;
}

void SignalServer::Impl::Refuse(int status, const HttpRequest* req, HttpResponse& res) {
    // req may be null, so it is tested before its path. An oversized SOAP call gets the same fault
    // text here as from Route.
    if (status == 413 && req != nullptr && req->path == kSoapPath) {
        SetFault(res, 413, TooLargeText());
        return;
    }
    SetText(res, status, ReasonPhrase(status));
    if (status == 429 || status == 503) {
        res.headers.emplace_back("Retry-After", "1");
    }
}

void SignalServer::Impl::ServeInstaller(const Installer& installer, HttpResponse& res) {
    if (options.installerDir.empty()) {
        SetText(res, 404, "Not Found");
        return;
    }
    const std::string file = options.installerDir + "/" + installer.fileName;
    // O_NONBLOCK keeps the open from hanging if the name turns out to be a FIFO without a writer.
    // The type is then checked with fstat on the open descriptor, so the file checked is the file
    // sent.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) {
            ::close(fd);
        }
        SetText(res, 404, "Not Found");
        return;
    }
    // Sent from the file in pieces: an installer is large and many clients may fetch it at once.
    res.status = 200;
    res.contentType = "application/octet-stream";
    // From here the descriptor goes with the response; this method closes it only on the failure
    // path above.
    res.fileFd = fd;
    res.fileSize = static_cast<std::uint64_t>(info.st_size);
}

SignalServer::SignalServer(ServiceOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    const ServiceOptions& opts = impl_->options;
    std::unique_ptr<QuoteSource> source;
    int warmup = 0;
    if (opts.follow) {
        // A follower simulates nothing; the front is all it has.
    } else if (!opts.replayFile.empty()) {
        // An empty symbol list is passed on as it is, meaning every symbol on the tape, whereas
        // the random walk needs the default list. The skipped lines are read before the tape
        // disappears behind the QuoteSource pointer.
        auto tape = std::make_unique<ReplayTape>(
            ReplayTape::Load(opts.replayFile, opts.symbols, opts.speed));
        impl_->skippedReplayLines = tape->SkippedLines();
        source = std::move(tape);
    } else {
        impl_->seed = opts.seed ? *opts.seed : RandomSeed();
        source = std::make_unique<RandomWalk>(
            opts.symbols.empty() ? DefaultSymbols() : opts.symbols, impl_->seed);
        warmup = kWarmupTicks;
    }
    if (source) {
        impl_->market = std::make_unique<Market>(std::move(source), opts.tickMs, warmup);
        // Tick 0, so requests can be answered before the first tick is due.
        impl_->Install(0, impl_->market->MarketTime(), impl_->market->Payload());
    }
    HttpFrontOptions front;
    // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1, and
    // turns 64 cores into 16 threads.
    front.threads =
        opts.threads > 0
            ? opts.threads
            : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    front.maxConnections = opts.maxConnections;
    front.requestTimeoutMs = opts.requestTimeoutMs;
    front.maxPendingPerAddress = opts.maxPendingPerAddress;
    front.trustedProxies = opts.trustedProxies;
    front.maxBody = kMaxRequestBody;
    front.verbose = opts.verbose;
    impl_->http = std::make_unique<HttpFront>(std::move(front), *impl_);
}

SignalServer::~SignalServer() {
    // A std::thread destroyed while still joinable terminates the program, so the ticker has to be
    // joined first.
    Stop();
}

// Returns the first bound port; a call after a successful one returns it again and starts nothing
// new.
int SignalServer::Start() {
    Impl& d = *impl_;
    if (d.started) {
        return d.ports.front();
    }
    // The ports come first because the default mirror lines contain them, and a requested port 0
    // is known only after binding.
    for (const ListenAddress& address : d.options.listens) {
        d.ports.push_back(d.http->Listen(address.host, address.port));
    }
    if (d.options.mirrors.empty()) {
        for (size_t i = 0; i < d.ports.size(); ++i) {
            d.mirrorText += (i ? "\r\n" : "") + BaseUrl(i);
        }
    } else {
        for (size_t i = 0; i < d.options.mirrors.size(); ++i) {
            d.mirrorText += (i ? "\r\n" : "") + d.options.mirrors[i];
        }
    }
    // mirrorText must be complete by now, since requests may read it from this point on.
    d.http->Start();
    if (d.options.follow) {
        d.follower = std::make_unique<RedisFollower>(*d.options.follow, [&d](SnapshotMessage m) {
            d.Install(++d.followedTicks, m.marketTime, std::move(m.payload));
        });
    } else {
        if (d.options.publish) {
            d.publisher = std::make_unique<RedisPublisher>(*d.options.publish);
            // Offers the starting snapshot at once instead of a tick later. The publisher is in
            // place before the ticker thread starts, so that thread can read the pointer without a
            // lock.
            d.publisher->Offer(EncodeSnapshot(d.Current()->marketTime, d.Current()->payload));
        }
        d.tickerThread = std::thread([&d] { d.RunTicker(); });
    }
    d.started = true;
    return d.ports.front();
}

// The front stops first, then the ticker is joined, and only then is the publisher destroyed,
// because a tick in progress may still use it.
void SignalServer::Stop() {
    Impl& d = *impl_;
    d.http->Stop();
    {
        // Setting the flag under the mutex closes the gap between the ticker's check and its
        // sleep, where a notification would be lost.
        std::lock_guard lock(d.tickerMutex);
        d.stopping = true;
    }
    d.tickerWake.notify_all();
    if (d.tickerThread.joinable()) {
        d.tickerThread.join();
    }
    d.publisher.reset();
    d.follower.reset();
}

int SignalServer::Port(size_t index) const {
    return index < impl_->ports.size() ? impl_->ports[index] : -1;
}

std::string SignalServer::BaseUrl(size_t index) const {
    if (index >= impl_->ports.size()) {
        return {};
    }
    const std::string& host = impl_->options.listens[index].host;
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(impl_->ports[index]);
}

std::uint64_t SignalServer::RequestsAnswered() const {
    return impl_->http->RequestsAnswered();
}

std::string SignalServer::MirrorListText() const {
    return impl_->mirrorText;
}

std::shared_ptr<const Snapshot> SignalServer::CurrentSnapshot() const {
    return impl_->Current();
}

const ServiceOptions& SignalServer::Options() const {
    return impl_->options;
}

int SignalServer::SkippedReplayLines() const {
    return impl_->skippedReplayLines;
}

// Stays 0 for a replay or a follower, which use no seed.
std::uint64_t SignalServer::Seed() const {
    return impl_->seed;
}

}  // namespace orvanel::service
