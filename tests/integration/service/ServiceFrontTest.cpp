// The service's HTTP front under clients that misbehave: slow senders, many connections from
// one address, one address reconnecting in a storm, idle keep-alive connections holding every
// slot; and one market served on several addresses.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/Error.h"
#include "service/HttpFront.h"
#include "service/ServiceOptions.h"
#include "service/SignalServer.h"

namespace orvanel::service {
namespace {

using namespace std::chrono_literals;

// Drives the service over raw sockets, so that a test decides which address a client comes from,
// when its bytes leave and how long a connection stays open. Peer is that client, StartServer
// brings up a whole SignalServer, and the storm test runs a bare HttpFront with OrderHandler to
// see the order of reading. A Peer learns of a reply or a close through Read alone, so a check of
// Status or Closed needs a Read before it. The last test checks option parsing without any
// network.
const std::string kVersionRequest = "GET /ver.txt HTTP/1.1\r\nHost: x\r\n\r\n";

// A client connection from a chosen loopback address (all of 127.0.0.0/8 is local on Linux).
class Peer {
public:
    Peer(const char* from, int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    }
    ~Peer() { ::close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Connected() const { return connected_; }
    // MSG_NOSIGNAL keeps a send to a connection the server has closed from raising SIGPIPE and
    // ending the test program. The slow sender test goes on sending to refused peers, so such
    // failures are expected.
    void Send(const std::string& bytes) {
        [[maybe_unused]] const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Reads for up to waitMs; stops early once the server closed or a whole reply head is in.
    const std::string& Read(int waitMs) {
        // One deadline covers the whole call, however many pieces arrive. Read(0) finds no time
        // left and returns what earlier calls gathered.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        char buffer[4096];
        while (!closed_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                closed_ = true;
                break;
            }
            received_.append(buffer, static_cast<size_t>(got));
            // received_ keeps its content between calls, so once a head is in, each later call
            // returns after one more piece, the close or its time limit.
            if (received_.find("\r\n\r\n") != std::string::npos) {
                break;
            }
        }
        return received_;
    }
    bool Closed() const { return closed_; }
    std::string Status() const { return received_.substr(0, received_.find("\r\n")); }

private:
    int fd_;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

std::unique_ptr<SignalServer> StartServer(ServiceOptions options) {
    // A lone listen on port 8080 becomes port 0, so tests get a free port and ask the server for
    // it; other lists pass unchanged, such as the two listens of SeveralAddresses.
    if (options.listens.size() == 1 && options.listens[0].port == 8080) {
        options.listens = {{"127.0.0.1", 0}};
    }
    options.seed = 1;
    auto server = std::make_unique<SignalServer>(std::move(options));
    server->Start();
    return server;
}

TEST(SeveralAddresses, ServeOneMarket) {
    ServiceOptions options = ParseServiceOptions(
        {"--listen", "127.0.0.1:0", "--listen", "127.0.0.1:0", "--tick-ms", "60000"});
    ASSERT_EQ(options.listens.size(), 2u);
    const auto server = StartServer(options);
    ASSERT_NE(server->Port(0), server->Port(1));
    const std::string call =
        "<?xml version=\"1.0\"?>\r\n<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/"
        "envelope/\"><e:Body><m:Signal xmlns:m=\"urn:HelloWorld\"><format>2</format>"
        "</m:Signal></e:Body></e:Envelope>";
    std::string bodies[2];
    for (int i = 0; i < 2; ++i) {
        Peer peer("127.0.0.1", server->Port(i));
        peer.Send("POST /webservice/server.php HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                  std::to_string(call.size()) + "\r\nConnection: close\r\n\r\n" + call);
        // Read returns as soon as the head is in, so it is called until the server closes, which
        // Connection: close asks for; this way the body is complete.
        while (!peer.Closed() && !peer.Read(2000).empty()) {
        }
        bodies[i] = peer.Read(0);
        EXPECT_EQ(peer.Status(), "HTTP/1.1 200 OK") << bodies[i];
    }
    EXPECT_EQ(bodies[0], bodies[1]);
    // Without --mirror the list names every address served.
    EXPECT_EQ(server->MirrorListText(), server->BaseUrl(0) + "\r\n" + server->BaseUrl(1));
}

// Slow senders from one address: those over its bound are refused at once, the rest run out of
// time although bytes keep coming, and a client from elsewhere is served meanwhile. A trusted
// proxy is never throttled.
TEST(SlowClients, AreBoundedAndTimedOutWhileOthersAreServed) {
    // Each case opens 40 connections from 127.0.0.1. Untrusted, 16 may be pending and 40 - 16 = 24
    // get a 429; once that address is a trusted proxy none does.
    const struct {
        const char* name;
        std::vector<std::string> trusted;
        int expected429;
    } cases[] = {
        {"untrusted sender", {}, 40 - 16},
        {"trusted proxy", {"127.0.0.1"}, 0},
    };
    for (const auto& c : cases) {
        ServiceOptions options;
        options.requestTimeoutMs = 1500;
        options.trustedProxies = c.trusted;
        const auto server = StartServer(options);
        std::vector<std::unique_ptr<Peer>> slow;
        for (int i = 0; i < 40; ++i) {
            slow.push_back(std::make_unique<Peer>("127.0.0.1", server->Port()));
            ASSERT_TRUE(slow.back()->Connected());
            slow.back()->Send("G");
        }
        // Dripped one byte at a time, faster than any per-byte limit would notice.
        const std::string rest = kVersionRequest.substr(1);
        // After the G these are the bytes E, T, space, / and v, so no request is complete. They
        // take about 500 ms, so the good client comes while the admitted connections are still
        // inside their 1500 ms.
        for (size_t i = 0; i < 5; ++i) {
            for (auto& peer : slow) {
                peer->Send(rest.substr(i, 1));
            }
            std::this_thread::sleep_for(100ms);
        }
        Peer good("127.0.0.2", server->Port());
        good.Send(kVersionRequest);
        EXPECT_EQ(good.Read(5000).substr(0, 15), "HTTP/1.1 200 OK") << c.name;

        int refused = 0;
        int timedOut = 0;
        for (auto& peer : slow) {
            peer->Read(4000);
            refused += peer->Status() == "HTTP/1.1 429 Too Many Requests";
            timedOut += peer->Status() == "HTTP/1.1 408 Request Timeout";
            EXPECT_NE(peer->Read(2000).find("Connection: close"), std::string::npos) << c.name;
        }
        EXPECT_EQ(refused, c.expected429) << c.name;
        // Trust lifts the bound but not the clock: the trusted case expects 40 timeouts, the other
        // 16.
        EXPECT_EQ(timedOut, 40 - c.expected429) << c.name;
    }
}

// Connections whose request has arrived but which nobody has accepted yet on the listening
// socket at port (the kernel shows a listener's accept queue as its receive queue).
int WaitingToBeAccepted(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        // 0A is the listening state, and ports are in hex: a local field ending in :1F90 is port
        // 8080. The queue field holds the send and receive queues parted by a colon, also in hex,
        // so 00000000:00000015 gives 21.
        if (state == "0A" && std::stoi(local.substr(local.find(':') + 1), nullptr, 16) == port) {
            return std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
    }
    return -1;
}

// Answers every request from its head, in the order the front reads them; a request for /hold
// keeps the front's only event loop until Release.
class OrderHandler : public HttpHandler {
public:
    // The wait gives up the mutex, so Release can take it while the loop's thread stays blocked
    // here. After 20 seconds it goes on by itself, so a failed test does not hang. A request for
    // /hold is left out of order_.
    bool Route(const HttpRequest& head, HttpResponse& res) override {
        std::unique_lock lock(mutex_);
        if (head.path == "/hold") {
            holding_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, 20s, [&] { return !holding_; });
        } else {
            order_.push_back(head.remoteAddress);
            changed_.notify_all();
        }
        res.SetBody("ok", "text/plain");
        return true;
    }
    void Serve(const HttpRequest&, HttpResponse& res) override { res.SetBody("ok", "text/plain"); }
    void Refuse(int status, const HttpRequest*, HttpResponse& res) override {
        res.status = status;
        res.SetBody("refused", "text/plain");
    }
    bool WaitHolding() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return holding_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    // Returns whatever was recorded when the 20 seconds end, so the list can be shorter than count
    // and the caller must check its size.
    std::vector<std::string> WaitOrder(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [&] { return order_.size() >= count; });
        return order_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    std::vector<std::string> order_;
};

// One address reconnecting as fast as it is answered fills the accept queue ahead of everyone
// else; a request from another address that arrived behind them is still read among the first.
TEST(ReconnectStorm, AnotherAddressIsReadBeforeTheStormsBacklog) {
    HttpFrontOptions options;
    options.threads = 1;
    OrderHandler handler;
    HttpFront front(options, handler);
    const int port = front.Listen("127.0.0.1", 0);
    front.Start();
    // The loop has to be stuck before the storm connects; otherwise the front would accept those
    // connections as they come and no backlog would form.
    Peer holder("127.0.0.1", port);
    holder.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(handler.WaitHolding());

    constexpr int kStorm = 20;
    std::vector<std::unique_ptr<Peer>> storm;
    for (int i = 0; i < kStorm; ++i) {
        storm.push_back(std::make_unique<Peer>("127.0.0.1", port));
        storm.back()->Send(kVersionRequest);
    }
    Peer other("127.0.0.2", port);
    other.Send(kVersionRequest);
    // Releasing earlier could let the front see just part of the queue; 21 waiting means the storm
    // and the other address are all in it.
    while (WaitingToBeAccepted(port) < kStorm + 1) {
        ASSERT_GE(WaitingToBeAccepted(port), 0) << "no listener on port " << port;
        std::this_thread::yield();
    }
    handler.Release();

    const std::vector<std::string> order = handler.WaitOrder(kStorm + 1);
    ASSERT_EQ(order.size(), size_t{kStorm + 1});
    // Position 0 or 1 passes, so one request of the storm may come first. Read in order of arrival
    // it would be 20; not found, it would be 21.
    const auto at = std::find(order.begin(), order.end(), "127.0.0.2") - order.begin();
    EXPECT_LE(at, 1) << "read after " << at << " of the storm's requests";
    EXPECT_EQ(other.Read(5000).substr(0, 15), "HTTP/1.1 200 OK");
    front.Stop();
}

TEST(ConnectionBudget, IdleKeepAliveConnectionsGoFirst) {
    ServiceOptions options;
    options.threads = 1;
    options.maxConnections = 3;
    const auto server = StartServer(options);
    std::vector<std::unique_ptr<Peer>> idle;
    // Reading each reply before opening the next connection leaves all three idle, with idle[0]
    // idle the longest.
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<Peer>("127.0.0.1", server->Port()));
        idle.back()->Send(kVersionRequest);
        ASSERT_EQ(idle.back()->Read(2000).substr(0, 15), "HTTP/1.1 200 OK");
    }
    Peer fourth("127.0.0.1", server->Port());
    fourth.Send(kVersionRequest);
    EXPECT_EQ(fourth.Read(2000).substr(0, 15), "HTTP/1.1 200 OK");
    idle[0]->Read(1000);
    EXPECT_TRUE(idle[0]->Closed()) << "the longest idle connection made room";
    idle[1]->Read(200);
    EXPECT_FALSE(idle[1]->Closed());

    // With every slot taken by a request in progress, a newcomer is told to come back.
    for (int i = 1; i < 3; ++i) {
        // idle[1], idle[2] and fourth now fill the three slots, and half a request on each leaves
        // none idle to close.
        idle[i]->Send("GET /ver");
    }
    fourth.Send("GET /ver");
    // Gives the server time to read the halves; until then it would still take those connections
    // for idle.
    std::this_thread::sleep_for(200ms);
    Peer fifth("127.0.0.1", server->Port());
    EXPECT_EQ(fifth.Read(2000).substr(0, 29), "HTTP/1.1 503 Service Unavaila");
    // Read returns the 503 again, so it is not empty and the check rests on the close.
    EXPECT_TRUE(fifth.Read(1000).empty() || fifth.Closed());
}

TEST(CommandLine, ReadsTheFrontAndRedisOptions) {
    const ServiceOptions options = ParseServiceOptions(
        {"--listen", "127.0.0.1:8080", "--listen=[::1]:8081", "--request-timeout-ms", "2500",
         "--max-pending-per-address", "4", "--trusted-proxy", "10.0.0.1", "--trusted-proxy",
         "::ffff:10.0.0.2", "--max-connections", "500", "--follow", "redis://[::1]:7000/ticks"});
    ASSERT_EQ(options.listens.size(), 2u);
    EXPECT_EQ(options.listens[1].host, "::1");
    EXPECT_EQ(options.listens[1].port, 8081);
    EXPECT_EQ(options.requestTimeoutMs, 2500);
    EXPECT_EQ(options.maxPendingPerAddress, 4);
    EXPECT_EQ(options.trustedProxies, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(options.maxConnections, 500);
    ASSERT_TRUE(options.follow);
    EXPECT_EQ(options.follow->host, "::1");
    EXPECT_EQ(options.follow->port, 7000);
    EXPECT_EQ(options.follow->key, "ticks");
    const RedisTarget plain = ParseRedisUrl("--publish", "redis://redis.example/orvanel:eu");
    EXPECT_EQ(plain.host, "redis.example");
    EXPECT_EQ(plain.port, 6379);
    EXPECT_EQ(plain.key, "orvanel:eu");

    // Each case must throw an Error whose text holds messagePart. In the last one both addresses
    // are valid and the pair is what is refused.
    const struct {
        std::vector<std::string> args;
        std::string messagePart;
    } bad[] = {
        {{"--trusted-proxy", "proxy.example"}, "not a numeric IPv4 or IPv6 address"},
        {{"--request-timeout-ms", "0"}, "from 100 to"},
        {{"--max-pending-per-address", "0"}, "from 1 to"},
        {{"--follow", "http://h/k"}, "not redis://HOST[:PORT]/KEY"},
        {{"--follow", "redis://h:1/"}, "not redis://HOST[:PORT]/KEY"},
        {{"--follow", "redis://h:1/a b"}, "not redis://HOST[:PORT]/KEY"},
        {{"--publish", "redis://h:99999/k"}, "from 1 to 65535"},
        {{"--follow", "redis://h/k", "--publish", "redis://h/k"}, "exclude each other"},
    };
    for (const auto& c : bad) {
        try {
            ParseServiceOptions(c.args);
            ADD_FAILURE() << c.args[0] << " " << c.args[1];
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos)
                << c.args[1] << ": " << error.what();
        }
    }
}

}  // namespace
}  // namespace orvanel::service
