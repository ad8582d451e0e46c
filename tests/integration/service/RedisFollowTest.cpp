// Mirrors on several machines share one market through a real redis-server on loopback: one
// source publishes, followers serve what it published, ride out a Redis outage on their last
// snapshot and refuse messages that are not snapshots.

#include <gtest/gtest.h>
#include <hiredis.h>
#include <httplib.h>
#include <poll.h>

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "LocalDaemon.h"
#include "service/RedisLink.h"
#include "service/ServiceOptions.h"
#include "service/SignalServer.h"
#include "service/SnapshotCodec.h"

namespace orvanel::service {
namespace {

using namespace std::chrono_literals;

const std::string kCall =
    "<?xml version=\"1.0\"?>\r\n<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/"
    "envelope/\"><e:Body><m:Signal xmlns:m=\"urn:HelloWorld\"><format>2</format>"
    "</m:Signal></e:Body></e:Envelope>";

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The standard error, where the service logs, kept in a file while this lives so a test can
// read the log as it grows; handed on to the real standard error at the end.
class StderrLog {
public:
    StderrLog() : file_(std::tmpfile()) {
        std::cerr.flush();
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(::fileno(file_), 2);
    }
    ~StderrLog() {
        std::cerr.flush();
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        const std::string text = Text();
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fclose(file_);
    }
    StderrLog(const StderrLog&) = delete;
    StderrLog& operator=(const StderrLog&) = delete;

    std::string Text() const {
        std::string text;
        char buffer[4096];
        off_t at = 0;
        ssize_t got = 0;
        while ((got = ::pread(::fileno(file_), buffer, sizeof buffer, at)) > 0) {
            text.append(buffer, static_cast<size_t>(got));
            at += got;
        }
        return text;
    }
    // How often part occurs in the log.
    int Count(const std::string& part) const {
        const std::string text = Text();
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + part.size())) {
            ++count;
        }
        return count;
    }

private:
    std::FILE* file_;
    int saved_ = -1;
};

// Takes the place of Redis on a loopback port and counts the connections made to it: it either
// closes each at once, or holds it open without a byte in either direction, as a Redis that was
// stopped (or a host gone quiet behind a live connection) does.
class StandIn {
public:
    enum class Mode { Close, Hold };

    StandIn(int port, Mode mode) : mode_(mode) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ =
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 64) == 0;
        thread_ = std::thread([this] { Serve(); });
    }
    ~StandIn() { Close(); }

    bool Listening() const { return listening_; }
    int Accepted() const { return accepted_; }
    // Stops listening and closes every connection held.
    void Close() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        for (const int connection : held_) {
            ::close(connection);
        }
        held_.clear();
        if (listener_ >= 0) {
            ::close(listener_);
            listener_ = -1;
        }
    }

private:
    void Serve() {
        while (listening_ && !stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) {
                continue;
            }
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                continue;
            }
            ++accepted_;
            if (mode_ == Mode::Close) {
                ::close(connection);
            } else {
                held_.push_back(connection);
            }
        }
    }

    Mode mode_;
    int listener_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
    std::thread thread_;
};

struct Reply {
    int status = 0;
    std::string body;
};

Reply PostSignal(const SignalServer& mirror) {
    httplib::Client client("127.0.0.1", mirror.Port());
    const auto reply = client.Post("/webservice/server.php", kCall, "text/xml");
    return reply ? Reply{reply->status, reply->body} : Reply{};
}

std::string PayloadOf(const SignalServer& mirror) {
    const auto snapshot = mirror.CurrentSnapshot();
    return snapshot ? snapshot->payload : std::string();
}

class RedisFollowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        redisServer_ = FindDaemon("redis-server");
        ASSERT_FALSE(redisServer_.isEmpty())
            << "redis-server is missing; scripts/setup installs it";
        port_ = FreeLoopbackPort();
        ASSERT_TRUE(StartRedis()) << redis_.Output();
    }

    // No persistence, a private folder: every start is an empty Redis.
    bool StartRedis() {
        return redis_.Start(redisServer_,
                            {"--port", QString::number(port_), "--bind", "127.0.0.1", "--save", "",
                             "--appendonly", "no", "--dir", dir_.path(), "--daemonize", "no"},
                            port_);
    }

    std::unique_ptr<SignalServer> Mirror(const char* role, const std::string& key,
                                         int tickMs = 1000) {
        ServiceOptions options;
        options.listens = {{"127.0.0.1", 0}};
        options.tickMs = tickMs;
        options.seed = 7;
        const RedisTarget target{"127.0.0.1", port_, key};
        (std::string(role) == "source" ? options.publish : options.follow) = target;
        auto mirror = std::make_unique<SignalServer>(std::move(options));
        mirror->Start();
        return mirror;
    }

    // A command of the test's own, as an operator would type it into redis-cli.
    void Command(const std::vector<std::string>& words) {
        redisContext* context = redisConnect("127.0.0.1", port_);
        ASSERT_TRUE(context != nullptr && context->err == 0);
        std::vector<const char*> argv;
        std::vector<size_t> lengths;
        for (const std::string& word : words) {
            argv.push_back(word.c_str());
            lengths.push_back(word.size());
        }
        void* reply =
            redisCommandArgv(context, static_cast<int>(argv.size()), argv.data(), lengths.data());
        EXPECT_NE(reply, nullptr);
        freeReplyObject(reply);
        redisFree(context);
    }

    QTemporaryDir dir_;
    QString redisServer_;
    int port_ = 0;
    LocalDaemon redis_;
};

TEST_F(RedisFollowTest, FollowersServeTheSourceAndRideOutAnOutage) {
    StderrLog log;
    const std::string url = RedisUrl({"127.0.0.1", port_, "orvanel:ticks"});
    const auto source = Mirror("source", "orvanel:ticks", 200);
    const auto first = Mirror("follower", "orvanel:ticks");
    const auto second = Mirror("follower", "orvanel:ticks");
    ASSERT_TRUE(Eventually(
        [&] {
            return PayloadOf(*first) == PayloadOf(*source) &&
                   PayloadOf(*second) == PayloadOf(*source);
        },
        3s));

    // Within one tick of the source both followers answer with the source's very bytes.
    bool identical = false;
    for (int attempt = 0; attempt < 20 && !identical; ++attempt) {
        const auto before = source->CurrentSnapshot();
        const Reply a = PostSignal(*first);
        const Reply b = PostSignal(*second);
        identical = source->CurrentSnapshot()->tick == before->tick && a.status == 200 &&
                    a.body == b.body && a.body == *before->soapReply;
    }
    EXPECT_TRUE(identical);

    // Without Redis a follower keeps its last snapshot; its market time stops. In Redis's place
    // a stand-in closes every connection at once, so each attempt to come back is counted.
    redis_.Stop();
    StandIn refusing(port_, StandIn::Mode::Close);
    ASSERT_TRUE(refusing.Listening());
    // A follower notices the loss once it has read everything Redis sent before it went.
    ASSERT_TRUE(Eventually([&] { return log.Count("following " + url + ": lost (") >= 2; }, 10s));
    const std::string last = PayloadOf(*first);
    const std::uint64_t sourceTick = source->CurrentSnapshot()->tick;
    // Every link tries again and again meanwhile (after 50-100 ms, 100-200 ms, ...).
    ASSERT_TRUE(Eventually([&] { return refusing.Accepted() >= 12; }, 20s));
    EXPECT_GT(source->CurrentSnapshot()->tick, sourceTick) << "the source goes on alone";
    EXPECT_EQ(PayloadOf(*first), last);
    const Reply during = PostSignal(*first);
    EXPECT_EQ(during.status, 200);
    EXPECT_EQ(during.body, *first->CurrentSnapshot()->soapReply);

    // Back again: source and followers reconnect on their own.
    refusing.Close();
    ASSERT_TRUE(StartRedis()) << redis_.Output();
    EXPECT_TRUE(Eventually(
        [&] {
            const std::string now = PayloadOf(*source);
            return now != last && PayloadOf(*first) == now && PayloadOf(*second) == now;
        },
        10s));

    // Each change of each link's state is logged once, however often it was tried meanwhile.
    EXPECT_EQ(log.Count("following " + url + ": connected"), 4) << log.Text();
    EXPECT_EQ(log.Count("following " + url + ": lost ("), 2) << log.Text();
    EXPECT_EQ(log.Count("publishing to " + url + ": connected"), 2) << log.Text();
    EXPECT_EQ(log.Count("publishing to " + url + ": lost ("), 1) << log.Text();
    EXPECT_EQ(log.Count("cannot connect"), 0) << log.Text();
}

// A Redis that takes the connection and then never answers holds no link for ever: each gives
// the connection up and tries another.
TEST(RedisLink, AConnectionThatNeverAnswersIsGivenUp) {
    for (const char* role : {"publisher", "follower"}) {
        SCOPED_TRACE(role);
        const int port = FreeLoopbackPort();
        StandIn silent(port, StandIn::Mode::Hold);
        ASSERT_TRUE(silent.Listening());
        const RedisTarget target{"127.0.0.1", port, "orvanel:silent"};
        std::unique_ptr<RedisPublisher> publisher;
        std::unique_ptr<RedisFollower> follower;
        if (std::string(role) == "publisher") {
            publisher = std::make_unique<RedisPublisher>(target);
            publisher->Offer(EncodeSnapshot(1797330600,
                                            "(Symbol=EURUSD,Signal=0.5000,Price=1.08,"
                                            "Time=2026.12.15 10:30:00,Digits=5)"));
        } else {
            follower = std::make_unique<RedisFollower>(target, [](SnapshotMessage) {});
        }
        EXPECT_TRUE(Eventually([&] { return silent.Accepted() >= 2; }, 15s));
        // Closing the connections frees a link stuck on one, so the test ends either way.
        silent.Close();
    }
}

TEST(RedisBackoff, DoublesUpToTheCapAndStartsOverAfterASuccess) {
    RedisBackoff backoff;
    std::chrono::milliseconds ceiling = RedisBackoff::kFirst;
    for (int failure = 0; failure < 40; ++failure) {
        const std::chrono::milliseconds wait = backoff.Next();
        EXPECT_GE(wait, ceiling / 2) << failure;
        EXPECT_LE(wait, ceiling) << failure;
        ceiling = std::min(ceiling * 2, RedisBackoff::kCap);
    }
    backoff.Reset();
    EXPECT_LE(backoff.Next(), RedisBackoff::kFirst);
}

TEST_F(RedisFollowTest, MessagesThatAreNotSnapshotsAreRefused) {
    const std::string key = "orvanel:manual";
    const auto follower = Mirror("follower", key);
    // Nothing stored yet: the follower says so instead of inventing a market.
    EXPECT_EQ(PostSignal(*follower).status, 503);

    const std::string good =
        "(Symbol=EURUSD,Signal=0.5000,Price=1.08000,Time=2026.12.15 10:30:00,Digits=5)";
    const std::string marker =
        "(Symbol=EURUSD,Signal=0.5000,Price=1.08050,Time=2026.12.15 10:30:00,Digits=5)";
    const std::string later =
        "(Symbol=EURUSD,Signal=0.2500,Price=1.08100,Time=2026.12.15 10:30:01,Digits=5)";
    Command({"SET", key, EncodeSnapshot(1797330600, good)});
    Command({"PUBLISH", key, EncodeSnapshot(1797330600, good)});
    ASSERT_TRUE(Eventually([&] { return PayloadOf(*follower) == good; }, 3s));
    // The follower may have taken the good one twice (read and published); a marker message
    // makes sure everything before it is behind us.
    Command({"PUBLISH", key, EncodeSnapshot(1797330600, marker)});
    ASSERT_TRUE(Eventually([&] { return PayloadOf(*follower) == marker; }, 3s));
    const std::uint64_t taken = follower->CurrentSnapshot()->tick;

    const std::string refused[] = {
        "garbage",
        "",
        "orvanel-snapshot 1 x\n" + good,
        EncodeSnapshot(1797330601, ""),
        EncodeSnapshot(1797330601, "(Symbol=EURUSD,Signal=0.5000"),
        EncodeSnapshot(1797330601, good + "junk"),
        EncodeSnapshot(
            1797330601,
            "(Symbol=EURUSD,Signal=1.5000,Price=1.08,Time=2026.12.15 10:30:01,Digits=5)"),
        EncodeSnapshot(1797330601,
                       "(Symbol=EURUSD,Signal=0.1,Price=-1,Time=2026.12.15 10:30:01,Digits=5)"),
        EncodeSnapshot(1797330601,
                       "(Symbol=EURUSD,Signal=0.1,Price=1.08,Time=2026.12.15 10:30:01)"),
        EncodeSnapshot(1797330601,
                       "(Symbol=EURUSD,Signal=0.1,Signal=0.2,Price=1.08,Time=2026.12.15 10:30:01,"
                       "Digits=5)"),
        EncodeSnapshot(1797330601, "(Symbol=EURUSD,Signal=0.1,Price=1.08,Time=\r\n,Digits=5)"),
    };
    for (const std::string& message : refused) {
        Command({"PUBLISH", key, message});
    }
    // Messages arrive in order: once the good one is served, every bad one was seen first.
    Command({"PUBLISH", key, EncodeSnapshot(1797330601, later)});
    ASSERT_TRUE(Eventually([&] { return PayloadOf(*follower) == later; }, 3s));
    EXPECT_EQ(follower->CurrentSnapshot()->tick, taken + 1) << "only the good snapshot was taken";
    EXPECT_EQ(follower->CurrentSnapshot()->marketTime, 1797330601);
}

}  // namespace
}  // namespace orvanel::service
