/*
 * Carries snapshots through Redis, with one background thread for each publisher or follower.
 * Offer leaves a message in a single slot; the publisher's thread takes it, stores and publishes
 * it, and puts it back on failure unless a newer one has arrived. The follower's thread
 * subscribes, reads the stored snapshot, then hands each decoded message to apply. Both loops drop
 * their connection on an error, log only changes of state and wait by RedisBackoff before trying
 * again. Destruction sets stopping under the mutex, wakes the thread and joins it.
 */
#include "service/RedisLink.h"

#include <hiredis.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace orvanel::service {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bounds each poll in Follow: a thread waiting on the socket is not woken by the condition
// variable, so it has to look at stopping by itself.
constexpr auto kStopCheck = 200ms;
constexpr auto kRefusalLogPeriod = std::chrono::minutes(1);

void Log(const std::string& line) {
    // Joined first, so the line reaches cerr as one insertion and not in pieces that another
    // thread's output could split.
    std::cerr << ("orvanel-service: " + line + "\n");
}

// Logs each change between reachable and unreachable once, not every retry.
class LinkState {
public:
    explicit LinkState(std::string what) : what_(std::move(what)) {}
    void Up(const std::string& detail = {}) {
        if (known_ && up_) {
            return;
        }
        // known_ stays false until the first outcome, so that the first Up or Down is logged
        // whichever it is.
        known_ = up_ = true;
        Log(what_ + ": connected" + detail);
    }
    void Down(const std::string& why) {
        if (known_ && !up_) {
            return;
        }
        // A link that was never up reads "cannot connect"; one that had been up reads "lost".
        Log(what_ + (known_ ? ": lost (" : ": cannot connect (") + why +
            "); retrying with backoff");
        known_ = true;
        up_ = false;
    }

private:
    std::string what_;
    bool known_ = false;
    bool up_ = false;
};

struct ContextDeleter {
    void operator()(redisContext* context) const { redisFree(context); }
};
using Context = std::unique_ptr<redisContext, ContextDeleter>;

struct ReplyDeleter {
    void operator()(void* reply) const { freeReplyObject(reply); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

// Returns a usable connection, or null with the reason in error. Callers rely on error being
// filled on failure; a context that carries an error is freed by its deleter on return.
Context Connect(const RedisTarget& target, std::string& error) {
    const timeval connectTime{1, 0};
    Context context(redisConnectWithTimeout(target.host.c_str(), target.port, connectTime));
    if (!context) {
        error = "out of memory";
        return nullptr;
    }
    if (context->err) {
        error = context->errstr;
        return nullptr;
    }
    redisEnableKeepAlive(context.get());
    // Blocking commands give up rather than hang on a Redis that stopped answering.
    const timeval commandTime{2, 0};
    redisSetTimeout(context.get(), commandTime);
    return context;
}

std::string ContextError(const redisContext& context, const char* fallback) {
    // hiredis sets errstr only together with err, so the fallback covers a failure that left err
    // at 0.
    return context.err ? std::string(context.errstr) : std::string(fallback);
}

}  // namespace

std::chrono::milliseconds RedisBackoff::Next() {
    // The ceiling runs 100, 200, 400, 800, 1600 ms and then stays at 3000, since the sixth step of
    // 3200 is capped. Limiting the shift to 16 keeps the product from overflowing however long the
    // outage lasts.
    const auto ceiling =
        std::min<std::chrono::milliseconds>(kCap, kFirst * (1LL << std::min(failures_, 16)));
    ++failures_;
    // Both ends are included: the first wait lies in 50 to 100 ms, a capped one in 1500 to 3000
    // ms.
    std::uniform_int_distribution<long long> half(ceiling.count() / 2, ceiling.count());
    return std::chrono::milliseconds(half(random_));
}

std::string RedisUrl(const RedisTarget& target) {
    // A colon in the host marks an IPv6 address, which needs brackets to keep it apart from the
    // port: "::1" becomes "[::1]".
    const bool v6 = target.host.find(':') != std::string::npos;
    return "redis://" + (v6 ? "[" + target.host + "]" : target.host) + ":" +
           std::to_string(target.port) + "/" + target.key;
}

// mutex guards waiting and stopping. target is set before the thread starts and only read
// afterwards; the connection is local to Run, so no other thread can touch it.
struct RedisPublisher::Impl {
    RedisTarget target;
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<std::string> waiting;
    bool stopping = false;
    std::thread thread;

    void Run() {
        LinkState state("publishing to " + RedisUrl(target));
        RedisBackoff backoff;
        Context context;
        std::unique_lock lock(mutex);
        while (true) {
            wake.wait(lock, [this] { return stopping || waiting; });
            // Checked before the slot, so a message still waiting at shutdown is dropped, not
            // sent.
            if (stopping) {
                return;
            }
            std::string message = std::move(*waiting);
            // Moving the string out leaves the optional engaged; without the reset the next wait
            // would end at once with a moved-from message.
            waiting.reset();
            // Connecting and sending run without the lock, so Offer does not wait for the network.
            lock.unlock();
            std::string error;
            if (!context) {
                context = Connect(target, error);
            }
            if (context) {
                error = Send(*context, message);
            }
            lock.lock();
            // error is empty only if a connection existed and Send succeeded on it.
            if (error.empty()) {
                state.Up();
                backoff.Reset();
                continue;
            }
            // Also dropped after a mere error reply: if SET is refused, the reply to PUBLISH is
            // still unread and would be taken for an answer to the next message.
            context.reset();
            state.Down(error);
            if (!waiting) {
                waiting = std::move(message);  // sent on reconnection unless a newer one comes
            }
            const auto until = Clock::now() + backoff.Next();
            // Only stopping ends this wait early. An Offer meanwhile replaces the waiting message
            // but does not hasten the retry.
            if (wake.wait_until(lock, until, [this] { return stopping; })) {
                return;
            }
        }
    }

    // SET and PUBLISH in one round trip; empty when both succeeded.
    std::string Send(redisContext& context, const std::string& message) {
        // SET goes before PUBLISH, and Redis runs a connection's commands in order: a follower
        // that subscribes too late for the publication finds the snapshot already stored. The
        // explicit lengths let messages contain any bytes, zeros included.
        const char* set[] = {"SET", target.key.c_str(), message.c_str()};
        const size_t setLengths[] = {3, target.key.size(), message.size()};
        const char* publish[] = {"PUBLISH", target.key.c_str(), message.c_str()};
        const size_t publishLengths[] = {7, target.key.size(), message.size()};
        if (redisAppendCommandArgv(&context, 3, set, setLengths) != REDIS_OK ||
            redisAppendCommandArgv(&context, 3, publish, publishLengths) != REDIS_OK) {
            return ContextError(context, "cannot queue the commands");
        }
        // The first redisGetReply also writes out both queued commands; replies then come in the
        // order of the commands.
        for (int i = 0; i < 2; ++i) {
            void* raw = nullptr;
            if (redisGetReply(&context, &raw) != REDIS_OK) {
                return ContextError(context, "no reply");
            }
            const Reply reply(static_cast<redisReply*>(raw));
            if (reply->type == REDIS_REPLY_ERROR) {
                return std::string(reply->str, reply->len);
            }
        }
        return {};
    }
};

RedisPublisher::RedisPublisher(RedisTarget target) : impl_(std::make_unique<Impl>()) {
    impl_->target = std::move(target);
    // Started last, because Run reads target without the lock.
    impl_->thread = std::thread([this] { impl_->Run(); });
}

RedisPublisher::~RedisPublisher() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the mutex, so it cannot slip in between the thread's check of the predicate
        // and its sleep, where the wake would be lost.
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    // Waits for a connect or send in progress to return, since the wake reaches only waits on the
    // condition variable.
    impl_->thread.join();
}

void RedisPublisher::Offer(std::string message) {
    {
        std::lock_guard lock(impl_->mutex);
        // Overwrites a message that has not been taken yet; no queue builds up.
        impl_->waiting = std::move(message);
    }
    impl_->wake.notify_all();
}

// mutex guards stopping alone. apply and the refusal counters are used on the follower's thread
// only, once the constructor has set apply.
struct RedisFollower::Impl {
    RedisTarget target;
    Apply apply;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
    Clock::time_point lastRefusalLog;
    int refusalsUnlogged = 0;
    // Needed because lastRefusalLog starts at the clock's epoch, which for a steady clock may lie
    // less than a minute back.
    bool refusedBefore = false;

    bool Stopping() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // Sleeps for up to pause; true when asked to stop meanwhile.
    bool Pause(std::chrono::milliseconds pause) {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, pause, [this] { return stopping; });
    }

    void Take(std::string_view message, const char* where) {
        std::string reason;
        if (auto snapshot = DecodeSnapshot(message, reason)) {
            apply(std::move(*snapshot));
            return;
        }
        // A stream of bad messages is summed up, not logged one by one.
        const auto now = Clock::now();
        // Refusals at 0, 10, 20 and 70 s log the first, count the next two and log the last with
        // "2 more". Good snapshots in between do not reset the count.
        if (refusedBefore && now - lastRefusalLog < kRefusalLogPeriod) {
            ++refusalsUnlogged;
            return;
        }
        Log("refused a snapshot " + std::string(where) + " " + RedisUrl(target) + ": " + reason +
            "; keeping the last good one" +
            (refusalsUnlogged > 0
                 ? " (and " + std::to_string(refusalsUnlogged) + " more refused since)"
                 : ""));
        refusedBefore = true;
        lastRefusalLog = now;
        refusalsUnlogged = 0;
    }

    void Run() {
        LinkState state("following " + RedisUrl(target));
        RedisBackoff backoff;
        while (!Stopping()) {
            std::string error = Follow(state, backoff);
            // Follow also returns when asked to stop; that must not be logged as a lost link.
            if (Stopping()) {
                return;
            }
            state.Down(error);
            if (Pause(backoff.Next())) {
                return;
            }
        }
    }

    // One connection's life; returns why it ended.
    std::string Follow(LinkState& state, RedisBackoff& backoff) {
        std::string error;
        Context subscription = Connect(target, error);
        if (!subscription) {
            return error;
        }
        // Subscribed before reading the stored snapshot, so nothing published in between is
        // missed.
        const char* subscribe[] = {"SUBSCRIBE", target.key.c_str()};
        const size_t lengths[] = {9, target.key.size()};
        void* raw = nullptr;
        if (redisAppendCommandArgv(subscription.get(), 2, subscribe, lengths) != REDIS_OK ||
            redisGetReply(subscription.get(), &raw) != REDIS_OK) {
            return ContextError(*subscription, "no reply to SUBSCRIBE");
        }
        const Reply confirmation(static_cast<redisReply*>(raw));
        if (confirmation->type == REDIS_REPLY_ERROR) {
            return std::string(confirmation->str, confirmation->len);
        }
        // A subscribed connection does not take ordinary commands such as GET, hence a second one,
        // closed as soon as the stored snapshot has been read.
        Context reader = Connect(target, error);
        if (!reader) {
            return error;
        }
        const char* get[] = {"GET", target.key.c_str()};
        const size_t getLengths[] = {3, target.key.size()};
        const Reply stored(
            static_cast<redisReply*>(redisCommandArgv(reader.get(), 2, get, getLengths)));
        if (!stored) {
            return ContextError(*reader, "no reply to GET");
        }
        reader.reset();
        state.Up(stored->type == REDIS_REPLY_STRING ? "" : " (no snapshot stored yet)");
        // Reset only after subscribing and GET both got through, so a Redis that accepts
        // connections but fails later still meets growing waits.
        backoff.Reset();
        if (stored->type == REDIS_REPLY_STRING) {
            Take(std::string_view(stored->str, stored->len), "stored under");
        }
        while (!Stopping()) {
            raw = nullptr;
            // Takes replies already buffered and leaves raw null when none is complete. One read
            // can bring several messages, so the buffer is emptied before polling; poll would not
            // report bytes already read.
            if (redisGetReplyFromReader(subscription.get(), &raw) != REDIS_OK) {
                return ContextError(*subscription, "unreadable reply");
            }
            if (raw != nullptr) {
                const Reply message(static_cast<redisReply*>(raw));
                // A publication is an array of "message", channel and payload; other replies are
                // passed over.
                if (message->type == REDIS_REPLY_ARRAY && message->elements == 3 &&
                    message->element[2]->type == REDIS_REPLY_STRING &&
                    std::string_view(message->element[0]->str, message->element[0]->len) ==
                        "message") {
                    Take(std::string_view(message->element[2]->str, message->element[2]->len),
                         "published on");
                }
                continue;
            }
            pollfd entry{subscription->fd, POLLIN, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(kStopCheck.count()));
            // A timeout returns to the stop check. A hangup also makes poll return above 0, and
            // the read then reports it as an error.
            if (ready > 0 && redisBufferRead(subscription.get()) != REDIS_OK) {
                return ContextError(*subscription, "connection closed");
            }
        }
        return {};
    }
};

RedisFollower::RedisFollower(RedisTarget target, Apply apply) : impl_(std::make_unique<Impl>()) {
    impl_->target = std::move(target);
    impl_->apply = std::move(apply);
    // Started last, because Run reads target and apply without the lock.
    impl_->thread = std::thread([this] { impl_->Run(); });
}

RedisFollower::~RedisFollower() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    // Once joined, apply is not called again. It runs on this very thread, so it must not destroy
    // the follower.
    impl_->thread.join();
}

}  // namespace orvanel::service
