#include "service/RedisLink.h"

#include <hiredis.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace orvanel::service {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStopCheck = 200ms;
constexpr auto kRefusalLogPeriod = std::chrono::minutes(1);
// The whole answer to one command, however its bytes trickle in; a Redis that takes longer is
// given up and tried again after the backoff.
constexpr auto kAnswerTime = 5s;
// The longest line of a reply other than a bulk string's data (a status, an error, a number):
// Redis's own are short.
constexpr size_t kMaxReplyLine = 64 * 1024;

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

// Stands between a Redis connection and hiredis's reader, which keeps a bulk string's bytes
// until the whole string is in, however long the length that came first: 400 MiB announced
// are 400 MiB held. A bulk string announced longer than the limit reaches the reader as a null
// bulk string instead, and its bytes are dropped as they arrive, so such a value costs the time
// it takes to pass, never memory. The refused lengths are kept for the caller, which tells a
// refused value from a missing one by them.
class BulkGuard {
public:
    explicit BulkGuard(size_t limit) : limit_(limit) {}

    // Appends to out what the reader is to get of bytes; false, saying why, when the stream
    // cannot be read on (a line longer than any Redis sends).
    bool Pass(std::string_view bytes, std::string& out, std::string& error) {
        size_t at = 0;
        while (at < bytes.size()) {
            switch (state_) {
                case State::kType:
                    line_.clear();
                    state_ = bytes[at] == '$' ? State::kBulkLength : State::kLine;
                    if (state_ == State::kLine) {
                        line_ += bytes[at];
                    }
                    ++at;
                    break;
                case State::kLine:
                case State::kBulkLength: {
                    const size_t newline = bytes.find('\n', at);
                    const size_t end =
                        newline == std::string_view::npos ? bytes.size() : newline + 1;
                    const size_t bound = state_ == State::kLine ? kMaxReplyLine : 32;
                    if (line_.size() + (end - at) > bound) {
                        error =
                            state_ == State::kLine
                                ? "a reply line over " + std::to_string(kMaxReplyLine) + " bytes"
                                : "a bulk string without a length";
                        return false;
                    }
                    line_.append(bytes.substr(at, end - at));
                    at = end;
                    if (newline == std::string_view::npos) {
                        break;
                    }
                    if (state_ == State::kLine) {
                        out += line_;
                        state_ = State::kType;
                    } else {
                        EndBulkLength(out);
                    }
                    break;
                }
                case State::kData:
                case State::kSkip: {
                    const size_t take =
                        static_cast<size_t>(std::min<std::uint64_t>(left_, bytes.size() - at));
                    if (state_ == State::kData) {
                        out.append(bytes.substr(at, take));
                    }
                    at += take;
                    left_ -= take;
                    if (left_ == 0) {
                        state_ = State::kType;
                    }
                    break;
                }
            }
        }
        return true;
    }

    // The announced length of the oldest value refused and not yet taken.
    std::optional<std::uint64_t> TakeRefused() {
        if (refused_.empty()) {
            return std::nullopt;
        }
        const std::uint64_t length = refused_.front();
        refused_.pop_front();
        return length;
    }

private:
    enum class State { kType, kLine, kBulkLength, kData, kSkip };

    // line_ holds the length line after "$", CR LF included.
    void EndBulkLength(std::string& out) {
        std::uint64_t length = 0;
        const char* digits = line_.data();
        const char* end = line_.data() + line_.size() - 2;
        const auto [stop, ec] = std::from_chars(digits, end, length);
        const bool isLength = line_.size() >= 3 && line_[line_.size() - 2] == '\r' &&
                              ec == std::errc() && stop == end;
        state_ = State::kType;
        if (isLength && length > limit_) {
            out += "$-1\r\n";
            refused_.push_back(length);
            left_ = length + 2;  // the data and its CR LF
            state_ = State::kSkip;
            return;
        }
        // The null bulk string ("$-1"), or what the reader will refuse as not one, passes as
        // it is.
        out += '$';
        out += line_;
        if (isLength) {
            left_ = length + 2;
            state_ = State::kData;
        }
    }

    size_t limit_;
    State state_ = State::kType;
    std::string line_;
    std::uint64_t left_ = 0;
    std::deque<std::uint64_t> refused_;
};

using StopCheck = std::function<bool()>;

// How long to wait for the connection now: until the next look at stop, and never past the
// deadline. False when the deadline has passed.
bool NextWait(const std::optional<Clock::time_point>& deadline, int& waitMs) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kStopCheck);
    if (deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        wait = std::min(wait, left);
    }
    waitMs = static_cast<int>(wait.count());
    return true;
}

// Sends the commands queued on context. Empty when sent; otherwise why not.
std::string Flush(redisContext& context, const std::optional<Clock::time_point>& deadline,
                  const StopCheck& stop) {
    int done = 0;
    while (done == 0) {
        if (stop()) {
            return "stopping";
        }
        int waitMs = 0;
        if (!NextWait(deadline, waitMs)) {
            return "the command could not be sent in time";
        }
        pollfd entry{context.fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, waitMs);
        if (ready < 0 && errno != EINTR) {
            return std::strerror(errno);
        }
        if (ready > 0 && redisBufferWrite(&context, &done) != REDIS_OK) {
            return ContextError(context, "cannot send");
        }
    }
    return {};
}

// The next reply on context, read through guard: never more than kStopCheck between two looks
// at stop, and none after deadline (when there is one). Null, saying why in error, when the
// connection failed, the deadline passed or stop said so.
Reply ReadReply(redisContext& context, BulkGuard& guard,
                const std::optional<Clock::time_point>& deadline, const StopCheck& stop,
                std::string& error) {
    char buffer[16 * 1024];
    std::string passed;
    while (true) {
        void* raw = nullptr;
        if (redisGetReplyFromReader(&context, &raw) != REDIS_OK) {
            error = ContextError(context, "unreadable reply");
            return nullptr;
        }
        if (raw != nullptr) {
            return Reply(static_cast<redisReply*>(raw));
        }
        if (stop()) {
            error = "stopping";
            return nullptr;
        }
        int waitMs = 0;
        if (!NextWait(deadline, waitMs)) {
            error = "no whole answer within " + std::to_string(kAnswerTime.count()) + " s";
            return nullptr;
        }
        pollfd entry{context.fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, waitMs);
        if (ready < 0 && errno != EINTR) {
            error = std::strerror(errno);
            return nullptr;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t got = ::recv(context.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0) {
            error = "connection closed";
            return nullptr;
        }
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            error = std::strerror(errno);
            return nullptr;
        }
        passed.clear();
        if (!guard.Pass(std::string_view(buffer, static_cast<size_t>(got)), passed, error)) {
            return nullptr;
        }
        if (!passed.empty() &&
            redisReaderFeed(context.reader, passed.data(), passed.size()) != REDIS_OK) {
            error = "unreadable reply";
            return nullptr;
        }
    }
}

// Sends one command and reads its answer, within kAnswerTime in all.
Reply Command(redisContext& context, const std::vector<std::string_view>& words, BulkGuard& guard,
              const StopCheck& stop, std::string& error) {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const std::string_view word : words) {
        argv.push_back(word.data());
        lengths.push_back(word.size());
    }
    if (redisAppendCommandArgv(&context, static_cast<int>(argv.size()), argv.data(),
                               lengths.data()) != REDIS_OK) {
        error = ContextError(context, "cannot queue the command");
        return nullptr;
    }
    const auto deadline = Clock::now() + kAnswerTime;
    error = Flush(context, deadline, stop);
    if (!error.empty()) {
        return nullptr;
    }
    return ReadReply(context, guard, deadline, stop, error);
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

    bool Stopping() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // SET and PUBLISH in one round trip; empty when both succeeded.
    std::string Send(redisContext& context, const std::string& message) {
        const char* set[] = {"SET", target.key.c_str(), message.c_str()};
        const size_t setLengths[] = {3, target.key.size(), message.size()};
        const char* publish[] = {"PUBLISH", target.key.c_str(), message.c_str()};
        const size_t publishLengths[] = {7, target.key.size(), message.size()};
        if (redisAppendCommandArgv(&context, 3, set, setLengths) != REDIS_OK ||
            redisAppendCommandArgv(&context, 3, publish, publishLengths) != REDIS_OK) {
            return ContextError(context, "cannot queue the commands");
        }
        const StopCheck stop = [this] { return Stopping(); };
        const auto deadline = Clock::now() + kAnswerTime;
        if (std::string error = Flush(context, deadline, stop); !error.empty()) {
            return error;
        }
        // The answers are a status and a number; nothing long is ever expected.
        BulkGuard guard(kMaxReplyLine);
        for (int i = 0; i < 2; ++i) {
            std::string error;
            const Reply reply = ReadReply(context, guard, deadline, stop, error);
            if (!reply) {
                return error;
            }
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
        Refuse(reason, where);
    }

    // A value announced longer than any snapshot, refused before a byte of it was read.
    void RefuseLength(std::uint64_t length, const char* where) {
        Refuse("a value of " + std::to_string(length) + " bytes, over the limit of " +
                   std::to_string(kMaxSnapshotMessage),
               where);
    }

    void Refuse(const std::string& reason, const char* where) {
        // A stream of bad messages is summed up, not logged one by one.
        const auto now = Clock::now();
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
            const std::string error = Follow(state, backoff);
            if (Stopping()) {
                return;
            }
            state.Down(error);
            if (Pause(backoff.Next())) {
                return;
            }
        }
    }

    // One connection's life; returns why it ended. Every wait on Redis looks at the stop request
    // at least every kStopCheck, so the follower ends promptly whatever Redis does.
    std::string Follow(LinkState& state, RedisBackoff& backoff) {
        const StopCheck stop = [this] { return Stopping(); };
        std::string error;
        Context subscription = Connect(target, error);
        if (!subscription) {
            return error;
        }
        // Subscribed before reading the stored snapshot, so nothing published in between is
        // missed.
        BulkGuard published(kMaxSnapshotMessage);
        const Reply confirmation =
            Command(*subscription, {"SUBSCRIBE", target.key}, published, stop, error);
        if (!confirmation) {
            return error == "stopping" ? error : "no answer to SUBSCRIBE: " + error;
        }
        if (confirmation->type == REDIS_REPLY_ERROR) {
            return std::string(confirmation->str, confirmation->len);
        }
        Context reader = Connect(target, error);
        if (!reader) {
            return error;
        }
        BulkGuard storedGuard(kMaxSnapshotMessage);
        const Reply stored = Command(*reader, {"GET", target.key}, storedGuard, stop, error);
        if (!stored) {
            return error == "stopping" ? error : "no answer to GET: " + error;
        }
        // A refused value leaves its bytes unread: the connection that carries them goes.
        reader.reset();
        const std::optional<std::uint64_t> storedRefused = storedGuard.TakeRefused();
        state.Up(stored->type == REDIS_REPLY_STRING || storedRefused ? ""
                                                                     : " (no snapshot stored yet)");
        backoff.Reset();
        if (stored->type == REDIS_REPLY_STRING) {
            Take(std::string_view(stored->str, stored->len), "stored under");
        } else if (storedRefused) {
            RefuseLength(*storedRefused, "stored under");
        }
        while (true) {
            const Reply message = ReadReply(*subscription, published, std::nullopt, stop, error);
            if (!message) {
                return error;
            }
            if (message->type != REDIS_REPLY_ARRAY || message->elements != 3 ||
                message->element[0]->type != REDIS_REPLY_STRING ||
                std::string_view(message->element[0]->str, message->element[0]->len) != "message") {
                continue;
            }
            const redisReply& value = *message->element[2];
            if (value.type == REDIS_REPLY_STRING) {
                Take(std::string_view(value.str, value.len), "published on");
            } else if (const auto refused = published.TakeRefused()) {
                RefuseLength(*refused, "published on");
            }
        }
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
