#include "service/SignalServer.h"

#include <sys/socket.h>
#include <sys/stat.h>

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

#include "service/HttpServer.h"
#include "service/Market.h"
#include "service/RandomWalk.h"
#include "service/ReplayTape.h"
#include "service/SoapMessages.h"
#include "signal/Error.h"

namespace orvanel::service {

namespace {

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

std::optional<std::uint64_t> DeclaredLength(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) {
        return std::nullopt;
    }
    const std::string text = req.get_header_value("Content-Length");
    std::uint64_t length = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (ec == std::errc::result_out_of_range) {
        return UINT64_MAX;
    }
    return ec == std::errc() && ptr == text.data() + text.size() ? std::optional(length)
                                                                 : std::nullopt;
}

bool HasBody(const httplib::Request& req) {
    const auto length = DeclaredLength(req);
    return (length && *length > 0) || req.has_header("Transfer-Encoding");
}

void SetFault(httplib::Response& res, int status, const std::string& faultString) {
    res.status = status;
    res.set_content(BuildClientFault(faultString), kSoapContentType);
}

void SetText(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, "text/plain");
}

// Request paths are client text: the log shows them with anything unprintable replaced and
// cut short, so a request cannot forge or flood log lines.
std::string Printable(const std::string& text) {
    std::string shown;
    for (const unsigned char c : text.substr(0, 200)) {
        shown += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return text.size() > 200 ? shown + "..." : shown;
}

std::string TooLargeText() {
    return "Request body larger than " + std::to_string(kMaxRequestBody) + " bytes";
}

std::string ReasonPhrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Payload Too Large";
        default:
            return "Error " + std::to_string(status);
    }
}

std::uint64_t RandomSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

struct SignalServer::Impl {
    ServiceOptions options;
    std::uint64_t seed = 0;
    int skippedReplayLines = 0;
    std::unique_ptr<Market> market;

    mutable std::mutex snapshotMutex;
    std::shared_ptr<const Snapshot> snapshot;

    HttpServer http;
    int port = -1;
    std::string mirrorText;
    std::thread listenThread;

    std::mutex tickerMutex;
    std::condition_variable tickerWake;
    bool stopping = false;
    std::thread tickerThread;

    void Publish(std::uint64_t tick) {
        auto next = std::make_shared<Snapshot>();
        next->tick = tick;
        next->payload = market->Payload();
        next->soapReply = BuildSignalResponse(next->payload);
        std::lock_guard lock(snapshotMutex);
        snapshot = std::move(next);
    }

    std::shared_ptr<const Snapshot> Current() const {
        std::lock_guard lock(snapshotMutex);
        return snapshot;
    }

    void RunTicker() {
        std::uint64_t tick = 0;
        std::unique_lock lock(tickerMutex);
        while (!tickerWake.wait_for(lock, std::chrono::milliseconds(options.tickMs),
                                    [this] { return stopping; })) {
            lock.unlock();
            market->Tick();
            Publish(++tick);
            lock.lock();
        }
    }

    void Configure();
    bool Route(const httplib::Request& req, httplib::Response& res);
    void ServeSignal(const std::string& body, httplib::Response& res);
    void ServeInstaller(const Installer& installer, httplib::Response& res);
};

void SignalServer::Impl::Configure() {
    const int threads = options.threads;
    http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Plain SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which would let a
    // second mirror start silently on a port that is already taken.
    http.set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Headers and body go out in separate writes; without this Nagle holds the body back.
    http.set_tcp_nodelay(true);
    http.set_keep_alive_max_count(1000);
    http.set_payload_max_length(kMaxRequestBody);
    http.set_expect_100_continue_handler([](const httplib::Request& req, httplib::Response&) {
        const auto length = DeclaredLength(req);
        return length && *length > kMaxRequestBody ? 413 : 100;
    });
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return Route(req, res) ? httplib::Server::HandlerResponse::Handled
                               : httplib::Server::HandlerResponse::Unhandled;
    });
    // Read through a content reader so a chunked body, which carries no length to check
    // up front, is cut off at the limit instead of being buffered whole.
    http.Post(kSoapPath, [this](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
        std::string body;
        bool tooLarge = false;
        reader([&](const char* data, size_t length) {
            if (body.size() + length > kMaxRequestBody) {
                tooLarge = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (tooLarge) {
            SetFault(res, 413, TooLargeText());
            HttpServer::CloseAfterResponse(req);
            return;
        }
        ServeSignal(body, res);
    });
    http.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            if (res.status == 413 && req.path == kSoapPath) {
                SetFault(res, 413, TooLargeText());
                HttpServer::CloseAfterResponse(req);
            } else {
                SetText(res, res.status, ReasonPhrase(res.status));
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
    http.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            SetText(res, 500, "Internal Server Error");
        });
    if (options.verbose) {
        http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::cerr << req.remote_addr << " " << Printable(req.method) << " "
                      << Printable(req.path) << " " << res.status << "\n";
        });
    }
}

// Everything but the SOAP call itself is answered here, before any request body is read.
bool SignalServer::Impl::Route(const httplib::Request& req, httplib::Response& res) {
    const bool get = req.method == "GET" || req.method == "HEAD";
    const auto methodNotAllowed = [&](const char* allow) {
        SetText(res, 405, "Method Not Allowed");
        res.set_header("Allow", allow);
    };
    if (req.path == kSoapPath && req.method == "POST") {
        const auto length = DeclaredLength(req);
        if (!length || *length <= kMaxRequestBody) {
            return false;  // read and answered by ServeSignal
        }
        SetFault(res, 413, TooLargeText());
        HttpServer::CloseAfterResponse(req);
        return true;
    }
    if (HasBody(req)) {
        HttpServer::CloseAfterResponse(req);
    }
    if (req.path == kSoapPath) {
        methodNotAllowed("POST");
        return true;
    }
    if (req.path == kMirrorListPath) {
        if (!get) {
            methodNotAllowed("GET, HEAD");
        } else {
            res.set_content(mirrorText, "text/plain");
        }
        return true;
    }
    if (req.path == kVersionPath) {
        if (!get) {
            methodNotAllowed("GET, HEAD");
        } else {
            res.set_content(options.version, "text/plain");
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

void SignalServer::Impl::ServeSignal(const std::string& body, httplib::Response& res) {
    const SignalRequestParse parsed = ParseSignalRequest(body);
    if (!parsed.ok) {
        SetFault(res, 500, parsed.fault);
        return;
    }
    const std::shared_ptr<const Snapshot> current = Current();
    res.set_content(current->soapReply, kSoapContentType);
}

void SignalServer::Impl::ServeInstaller(const Installer& installer, httplib::Response& res) {
    if (options.installerDir.empty()) {
        SetText(res, 404, "Not Found");
        return;
    }
    const std::string file = options.installerDir + "/" + installer.fileName;
    struct stat info {};
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !*stream) {
        SetText(res, 404, "Not Found");
        return;
    }
    // Streamed in pieces: an installer is large and many clients may fetch it at once.
    res.set_content_provider(
        static_cast<size_t>(info.st_size), "application/octet-stream",
        [stream](size_t offset, size_t length, httplib::DataSink& sink) {
            char buffer[64 * 1024];
            stream->seekg(static_cast<std::streamoff>(offset));
            stream->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
            const std::streamsize got = stream->gcount();
            if (got <= 0) {
                return false;
            }
            sink.write(buffer, static_cast<size_t>(got));
            return true;
        });
}

SignalServer::SignalServer(ServiceOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    const ServiceOptions& opts = impl_->options;
    std::unique_ptr<QuoteSource> source;
    int warmup = 0;
    if (!opts.replayFile.empty()) {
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
    impl_->market = std::make_unique<Market>(std::move(source), opts.tickMs, warmup);
    impl_->Publish(0);
    impl_->Configure();
}

SignalServer::~SignalServer() {
    Stop();
}

int SignalServer::Start() {
    Impl& d = *impl_;
    if (d.port >= 0) {
        return d.port;
    }
    errno = 0;
    if (d.options.port == 0) {
        d.port = d.http.bind_to_any_port(d.options.host);
    } else {
        d.port = d.http.bind_to_port(d.options.host, d.options.port) ? d.options.port : -1;
    }
    if (d.port < 0) {
        const int error = errno;
        throw Error("cannot listen on " + d.options.host + ":" + std::to_string(d.options.port) +
                    (error ? std::string(": ") + std::strerror(error) : std::string()));
    }
    d.http.RaiseListenBacklog();
    if (d.options.mirrors.empty()) {
        d.mirrorText = BaseUrl();
    } else {
        for (size_t i = 0; i < d.options.mirrors.size(); ++i) {
            d.mirrorText += (i ? "\r\n" : "") + d.options.mirrors[i];
        }
    }
    d.listenThread = std::thread([&d] { d.http.listen_after_bind(); });
    d.tickerThread = std::thread([&d] { d.RunTicker(); });
    return d.port;
}

void SignalServer::Stop() {
    Impl& d = *impl_;
    if (d.listenThread.joinable()) {
        d.http.BeginStop();
        d.http.stop();
        d.listenThread.join();
    }
    {
        std::lock_guard lock(d.tickerMutex);
        d.stopping = true;
    }
    d.tickerWake.notify_all();
    if (d.tickerThread.joinable()) {
        d.tickerThread.join();
    }
}

int SignalServer::Port() const {
    return impl_->port;
}

std::string SignalServer::BaseUrl() const {
    const std::string& host = impl_->options.host;
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(impl_->port);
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

std::uint64_t SignalServer::Seed() const {
    return impl_->seed;
}

}  // namespace orvanel::service
