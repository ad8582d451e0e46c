// One complete poll against a signal service on loopback: request built, posted, reply cleaned,
// parsed and split into 100 records. Reports the median wall time of a poll and the CPU time the
// client spends on one (the in-process server's own CPU time is taken out).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "feed/HttpClient.h"
#include "feed/MirrorList.h"
#include "feed/PollEngine.h"
#include "feed/SoapClient.h"
#include "signal/SignalRecord.h"

namespace {

// Shared by the server's payload and the check after each poll, so changing it here keeps the two
// in step.
constexpr int kRecords = 100;

// The tick becomes the clock time in every record, so consecutive replies differ: tick 3725 gives
// 01:02:05, and the time repeats after 86400 ticks.
std::string Payload(int tick) {
    char time[32];
    std::snprintf(time, sizeof time, "2024.01.02 %02d:%02d:%02d", (tick / 3600) % 24,
                  (tick / 60) % 60, tick % 60);
    std::string payload;
    for (int i = 0; i < kRecords; ++i) {
        payload += "Symbol=SYM" + std::to_string(1000 + i) +
                   ",Signal=0.40625,Price=1.23456,Time=" + time + ",Volume=" + std::to_string(i) +
                   ")";
    }
    return payload;
}

// The payload goes in unescaped, which holds as long as it contains no XML markup characters;
// Payload writes none.
std::string Envelope(const std::string& payload) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<SOAP-ENV:Body><ns1:SignalResponse xmlns:ns1=\"urn:HelloWorld\"><return>" +
           payload + "</return></ns1:SignalResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Counts the calling thread alone, so the server's share has to be read from inside Serve.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// User plus system time of all threads in the process, the loopback server's included;
// BM_CompletePoll subtracts that part.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A one-thread HTTP server on 127.0.0.1 that answers every request with a fresh payload.
class LoopbackService {
public:
    LoopbackService() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero here, so the kernel picks a free one at bind; getsockname below
        // reads back which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this]() { Serve(); });
    }

    ~LoopbackService() {
        // Serve sees the flag once its current wait or request ends. The join comes before the
        // close, so the thread never works on a closed descriptor.
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    double CpuSeconds() const { return cpu_.load(); }

private:
    void Serve() {
        int tick = 0;
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            // The 50 ms limit lets an idle loop look at stop_ again; without it the destructor's
            // join could wait forever.
            if (::poll(&waiting, 1, 50) <= 0) {
                continue;
            }
            const double start = ThreadCpuSeconds();
            const int connection = ::accept(listener_, nullptr, nullptr);
            std::string request;
            char buffer[8192];
            // Reads until the header and the announced body are both in: a header ending at offset
            // 120 with a length of 300 needs 120 + 4 + 300 = 424 bytes. A request without the
            // length field counts as having no body.
            while (true) {
                const size_t head = request.find("\r\n\r\n");
                if (head != std::string::npos) {
                    const size_t field = request.find("Content-Length: ");
                    // 16 is the length of the searched field name with its colon and space; stoul
                    // stops at the line end after the digits.
                    const size_t body =
                        field == std::string::npos ? 0 : std::stoul(request.substr(field + 16));
                    if (request.size() >= head + 4 + body) {
                        break;
                    }
                }
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                // Zero means the client closed its side, a negative value an error; both end the
                // reading.
                if (got <= 0) {
                    break;
                }
                request.append(buffer, static_cast<size_t>(got));
            }
            const std::string body = Envelope(Payload(++tick));
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
            ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(connection);
            // Only this thread writes cpu_, so a separate load and store lose nothing; the atomic
            // is for the benchmark thread that reads it.
            cpu_ = cpu_.load() + ThreadCpuSeconds() - start;
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<double> cpu_{0};
    std::thread thread_;
};

void BM_CompletePoll(benchmark::State& state) {
    // Declared before the engine, so it is destroyed after it and the server outlives its client.
    LoopbackService service;
    orvanel::MirrorList mirrors;
    mirrors.SetLines({service.Base()});
    orvanel::PollEngine engine(mirrors);
    size_t records = 0;
    std::string status;
    QEventLoop loop;
    QObject::connect(&engine, &orvanel::PollEngine::pollFinished, &loop, &QEventLoop::quit);

    std::vector<double> wall;
    // Both baselines are taken after the setup, so its cost stays out of the client's figure.
    const double cpuStart = ProcessCpuSeconds();
    const double serverStart = service.CpuSeconds();
    for (auto _ : state) {
        // Every poll must deliver its own records; a failed one would otherwise keep the count
        // of the last good one.
        records = 0;
        status.clear();
        const auto start = std::chrono::steady_clock::now();
        // The splitting into records happens in this callback, which fills the locals that are
        // checked once the loop has quit.
        engine.Start(2, [&](orvanel::SoapResult result) {
            records = result.ok ? orvanel::SplitRecords(result.value).size() : 0;
            status = result.ok ? orvanel::kStatusConnected : result.error;
        });
        loop.exec();
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        wall.push_back(seconds);
        if (records != kRecords || status != orvanel::kStatusConnected) {
            state.SkipWithError(("a poll did not deliver the records: " + status).c_str());
            break;
        }
    }
    // If the process used 0.9 s and the server thread 0.3 s of it, the client spent 0.6 s; over
    // 200 polls that is 3 ms each.
    const double clientCpu =
        (ProcessCpuSeconds() - cpuStart) - (service.CpuSeconds() - serverStart);
    std::sort(wall.begin(), wall.end());
    if (!wall.empty()) {
        state.counters["median_ms"] = wall[wall.size() / 2] * 1e3;
        state.counters["client_cpu_ms_per_poll"] =
            clientCpu * 1e3 / static_cast<double>(wall.size());
    }
}
BENCHMARK(BM_CompletePoll)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The client's own work on one reply, without the network.
void BM_RequestAndReply(benchmark::State& state) {
    // The spaces in front and the line break behind give CutSoapEnvelope something to cut. Built
    // once outside the loop, so it isn't timed.
    const std::string raw = std::string(50, ' ') + Envelope(Payload(1)) + "\r\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvanel::BuildSignalRequest(2, orvanel::DefaultClientString()));
        const std::string payload = orvanel::ReadSignalResult(orvanel::CutSoapEnvelope(raw));
        benchmark::DoNotOptimize(orvanel::SplitRecords(payload));
    }
}
BENCHMARK(BM_RequestAndReply)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The event loop in BM_CompletePoll needs an application object, so it is made before the
    // benchmarks run.
    QCoreApplication app(argc, argv);
    orvanel::InitHttpGlobal();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
