// Mirrors on several machines share one market through a real redis-server on loopback: one
// source publishes, followers serve what it published, ride out a Redis outage on their last
// snapshot and refuse messages that are not snapshots. A socket that speaks Redis's protocol
// plays a hostile Redis: values too long to be snapshots, answers that trickle.

#include <gtest/gtest.h>
#include <hiredis.h>
#include <httplib.h>
#include <poll.h>

#include <QProcess>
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

// Speaks just enough of Redis's protocol for one follower on a loopback port: answers GET
// with the scripted bytes, confirms SUBSCRIBE (or trickles the confirmation a byte every 300 ms,
// for ever) and lets the test write to the subscription whatever it likes.
class ScriptedRedis {
public:
    struct Script {
        std::string key;
        std::string getAnswer = "$-1\r\n";
        bool trickleSubscribe = false;
    };

    explicit ScriptedRedis(Script script) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~ScriptedRedis() {
        stop_ = true;
        acceptor_.join();
        for (const int connection : connections_) {
            ::shutdown(connection, SHUT_RDWR);
        }
        for (std::thread& thread : servers_) {
            thread.join();
        }
        for (const int connection : connections_) {
            ::close(connection);
        }
        ::close(listener_);
    }
    ScriptedRedis(const ScriptedRedis&) = delete;
    ScriptedRedis& operator=(const ScriptedRedis&) = delete;

    int Port() const { return port_; }
    int Trickled() const { return trickled_; }
    bool GetConnectionClosed() const { return getClosed_; }
    // Writes bytes to the newest subscription; false when there is none or it is gone.
    bool Publish(const std::string& bytes) {
        const int connection = subscription_;
        size_t sent = 0;
        while (connection >= 0 && sent < bytes.size()) {
            const ssize_t n =
                ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return connection >= 0;
    }
    bool Subscribed() const { return subscription_ >= 0; }

private:
    void Accept() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) {
                continue;
            }
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                continue;
            }
            connections_.push_back(connection);
            servers_.emplace_back([this, connection] { Serve(connection); });
        }
    }

    // The words of the next command, empty when the connection ended first.
    std::vector<std::string> NextCommand(int connection, std::string& in) {
        while (!stop_) {
            std::vector<std::string> words;
            size_t at = in.find("\r\n");
            if (!in.empty() && in[0] == '*' && at != std::string::npos) {
                const int count = std::stoi(in.substr(1, at - 1));
                size_t pos = at + 2;
                for (int i = 0; i < count; ++i) {
                    const size_t end = in.find("\r\n", pos);
                    if (end == std::string::npos) {
                        break;
                    }
                    const size_t size = std::stoul(in.substr(pos + 1, end - pos - 1));
                    if (in.size() < end + 2 + size + 2) {
                        break;
                    }
                    words.push_back(in.substr(end + 2, size));
                    pos = end + 2 + size + 2;
                }
                if (static_cast<int>(words.size()) == count) {
                    in.erase(0, pos);
                    return words;
                }
            }
            char buffer[4096];
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return {};
            }
            in.append(buffer, static_cast<size_t>(got));
        }
        return {};
    }

    void Serve(int connection) {
        std::string in;
        bool askedGet = false;
        while (true) {
            const std::vector<std::string> words = NextCommand(connection, in);
            if (words.empty()) {
                getClosed_ = getClosed_ || askedGet;
                return;
            }
            if (words[0] == "GET") {
                askedGet = true;
                ::send(connection, script_.getAnswer.data(), script_.getAnswer.size(),
                       MSG_NOSIGNAL);
            } else if (words[0] == "SUBSCRIBE") {
                const std::string confirmation = "*3\r\n$9\r\nsubscribe\r\n$" +
                                                 std::to_string(script_.key.size()) + "\r\n" +
                                                 script_.key + "\r\n:1\r\n";
                if (!script_.trickleSubscribe) {
                    ::send(connection, confirmation.data(), confirmation.size(), MSG_NOSIGNAL);
                    subscription_ = connection;
                    continue;
                }
                // Never the whole answer, but never 300 ms without a byte of it either.
                for (size_t i = 0; !stop_; i = (i + 1) % confirmation.size()) {
                    if (::send(connection, &confirmation[i], 1, MSG_NOSIGNAL) != 1) {
                        return;
                    }
                    ++trickled_;
                    std::this_thread::sleep_for(300ms);
                }
                return;
            }
        }
    }

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> subscription_{-1};
    std::atomic<int> trickled_{0};
    std::atomic<bool> getClosed_{false};
    // Both touched by the acceptor only, until it has ended.
    std::vector<int> connections_;
    std::vector<std::thread> servers_;
    std::thread acceptor_;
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
        // Bytes that are not UTF-8, or characters XML cannot hold, would make every answer
        // ill-formed: a stray byte, an overlong form, a surrogate, a cut sequence, U+FFFF.
        EncodeSnapshot(1797330601,
                       "(Symbol=EUR\xffUSD,Signal=0.1,Price=1.08,"
                       "Time=2026.12.15 10:30:01,Digits=5)"),
        EncodeSnapshot(1797330601,
                       "(Symbol=EUR\xc0\xafUSD,Signal=0.1,Price=1.08,"
                       "Time=2026.12.15 10:30:01,Digits=5)"),
        EncodeSnapshot(1797330601,
                       "(Symbol=EUR\xed\xa0\x80USD,Signal=0.1,Price=1.08,"
                       "Time=2026.12.15 10:30:01,Digits=5)"),
        EncodeSnapshot(1797330601,
                       "(Symbol=EUR\xe2\x82,Signal=0.1,Price=1.08,"
                       "Time=2026.12.15 10:30:01,Digits=5)"),
        EncodeSnapshot(1797330601,
                       "(Symbol=EUR\xef\xbf\xbfUSD,Signal=0.1,Price=1.08,"
                       "Time=2026.12.15 10:30:01,Digits=5)"),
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

// A value longer than any snapshot is refused as its length arrives: here only its first
// 64 KiB ever come, and it is refused all the same, with the last good snapshot kept. Redis
// itself refuses nothing of the kind: these are scripted.
TEST(RedisLimits, ValuesOverTheLimitAreRefusedBeforeTheyAreRead) {
    const std::string key = "orvanel:hostile";
    const std::string good =
        "(Symbol=EURUSD,Signal=0.5000,Price=1.08000,Time=2026.12.15 10:30:00,Digits=5)";
    const std::string later =
        "(Symbol=EURUSD,Signal=0.2500,Price=1.08100,Time=2026.12.15 10:30:01,Digits=5)";
    const std::string huge = "419430400";
    const std::string announced = "$" + huge + "\r\n" + std::string(64 * 1024, 'x');
    const auto message = [&key](const std::string& value) {
        return "*3\r\n$7\r\nmessage\r\n$" + std::to_string(key.size()) + "\r\n" + key + "\r\n" +
               value;
    };
    const auto bulk = [](const std::string& value) {
        return "$" + std::to_string(value.size()) + "\r\n" + value + "\r\n";
    };
    const auto follow = [&key](int port) {
        ServiceOptions options;
        options.listens = {{"127.0.0.1", 0}};
        options.follow = RedisTarget{"127.0.0.1", port, key};
        auto mirror = std::make_unique<SignalServer>(std::move(options));
        mirror->Start();
        return mirror;
    };

    {
        SCOPED_TRACE("stored under the key");
        StderrLog log;
        ScriptedRedis redis({key, announced});
        const auto follower = follow(redis.Port());
        const std::string url = RedisUrl({"127.0.0.1", redis.Port(), key});
        ASSERT_TRUE(Eventually(
            [&] {
                return log.Count("refused a snapshot stored under " + url + ": a value of " + huge +
                                 " bytes, over the limit of 1048640") == 1;
            },
            10s))
            << log.Text();
        // The rest of the value is never read: its connection is closed.
        EXPECT_TRUE(Eventually([&] { return redis.GetConnectionClosed(); }, 10s));
        EXPECT_EQ(PostSignal(*follower).status, 503);
        // The subscription reads on past a refused message, whole this time, to the next.
        ASSERT_TRUE(Eventually([&] { return redis.Subscribed(); }, 10s));
        ASSERT_TRUE(redis.Publish(message(bulk(EncodeSnapshot(1797330600, good)))));
        ASSERT_TRUE(Eventually([&] { return PayloadOf(*follower) == good; }, 10s));
        ASSERT_TRUE(redis.Publish(message(bulk(std::string(2 * 1024 * 1024, 'y')))));
        ASSERT_TRUE(redis.Publish(message(bulk(EncodeSnapshot(1797330601, later)))));
        ASSERT_TRUE(Eventually([&] { return PayloadOf(*follower) == later; }, 10s));
        EXPECT_EQ(follower->CurrentSnapshot()->tick, 2u) << "only the two good ones were taken";
    }
    {
        SCOPED_TRACE("published on the channel");
        StderrLog log;
        ScriptedRedis redis({key, bulk(EncodeSnapshot(1797330600, good))});
        const auto follower = follow(redis.Port());
        const std::string url = RedisUrl({"127.0.0.1", redis.Port(), key});
        ASSERT_TRUE(Eventually([&] { return PayloadOf(*follower) == good; }, 10s));
        ASSERT_TRUE(Eventually([&] { return redis.Subscribed(); }, 10s));
        ASSERT_TRUE(redis.Publish(message(announced)));
        ASSERT_TRUE(Eventually(
            [&] {
                return log.Count("refused a snapshot published on " + url + ": a value of " + huge +
                                 " bytes, over the limit of 1048640") == 1;
            },
            10s))
            << log.Text();
        EXPECT_EQ(PayloadOf(*follower), good);
        EXPECT_EQ(PostSignal(*follower).status, 200);
    }
}

// The service ends promptly on SIGTERM whatever Redis does, here answering SUBSCRIBE a byte every
// 300 ms and never to the end, which no per-read time-out ever catches. Before, the stop waited for
// the answer (18.8 s); here it must have let go of the connection before one whole answer could
// have come after the SIGTERM. How soon it ends (about 0.1 s) is measured by
// bench/service/redis_follower.py.
TEST(RedisLimits, StopsPromptlyWhileRedisTricklesItsAnswer) {
    const std::string key = "orvanel:trickle";
    const std::string confirmation =
        "*3\r\n$9\r\nsubscribe\r\n$" + std::to_string(key.size()) + "\r\n" + key + "\r\n:1\r\n";
    ScriptedRedis redis({key, "$-1\r\n", true});
    QProcess service;
    service.start(QStringLiteral(ORVANEL_SERVICE_BINARY),
                  {"--listen", "127.0.0.1:0", "--follow",
                   QString::fromStdString(RedisUrl({"127.0.0.1", redis.Port(), key}))});
    ASSERT_TRUE(service.waitForStarted(5000));
    ASSERT_TRUE(Eventually([&] { return redis.Trickled() >= 4; }, 20s));
    const int before = redis.Trickled();
    service.terminate();
    ASSERT_TRUE(service.waitForFinished(30000)) << "still running 30 s after SIGTERM";
    EXPECT_LT(static_cast<size_t>(redis.Trickled() - before), confirmation.size())
        << redis.Trickled() - before << " bytes of the answer came after the SIGTERM";
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
}

}  // namespace
}  // namespace orvanel::service
