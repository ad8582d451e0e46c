#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "service/ServiceOptions.h"
#include "service/SnapshotCodec.h"

namespace orvanel::service {

// "redis://HOST:PORT/KEY" for logs.
std::string RedisUrl(const RedisTarget& target);

// The wait after a failed attempt to reach Redis: doubling from kFirst up to kCap, each wait drawn
// from the upper half of its step, so that mirrors that lost Redis together do not all come
// back in the same instant. The cap keeps a mirror from waiting minutes after a long outage.
class RedisBackoff {
public:
    static constexpr std::chrono::milliseconds kFirst{100};
    static constexpr std::chrono::milliseconds kCap{3000};

    std::chrono::milliseconds Next();
    // After a success the next failure waits kFirst again.
    void Reset() { failures_ = 0; }

private:
    std::mt19937_64 random_{std::random_device{}()};
    int failures_ = 0;
};

// The market source's side: stores every offered snapshot under the key and publishes it on
// the channel of that name, from its own thread, so a slow or absent Redis never delays a tick.
// Only the newest snapshot is sent; one offered while Redis is away waits for the reconnection.
class RedisPublisher {
public:
    explicit RedisPublisher(RedisTarget target);
    ~RedisPublisher();
    RedisPublisher(const RedisPublisher&) = delete;
    RedisPublisher& operator=(const RedisPublisher&) = delete;

    void Offer(std::string message);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A mirror's side: reads the stored snapshot on every (re)connection, then takes each one
// published. Snapshots that do not decode are refused and logged; apply never sees them.
class RedisFollower {
public:
    using Apply = std::function<void(SnapshotMessage)>;
    RedisFollower(RedisTarget target, Apply apply);
    ~RedisFollower();
    RedisFollower(const RedisFollower&) = delete;
    RedisFollower& operator=(const RedisFollower&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvanel::service
