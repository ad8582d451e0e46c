#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP peer on 127.0.0.1 (an ephemeral port) that the hostile tests point the client at: it
// takes connections and then misbehaves in one way.
class FaultyMirror {
public:
    enum class Mode {
        // Reads the request and never answers.
        Stall,
        // Answers a valid SOAP reply one byte per interval.
        Trickle,
        // Reads the request and resets the connection.
        Reset,
    };

    explicit FaultyMirror(Mode mode, int trickleIntervalMs = 1000);
    ~FaultyMirror();
    FaultyMirror(const FaultyMirror&) = delete;
    FaultyMirror& operator=(const FaultyMirror&) = delete;

    std::string BaseUrl() const;
    int Connections() const { return connections_.load(); }

private:
    void Serve();
    void Handle(int connection);
    // Waits up to ms for fd to become ready for events; false when stopping or on error.
    bool WaitFor(int fd, short events, int ms) const;

    Mode mode_;
    int intervalMs_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::thread> handlers_;
    std::thread thread_;
};
