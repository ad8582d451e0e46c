#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Peers on 127.0.0.1 (ephemeral ports) that the hostile tests point the client at.

// A mirror that speaks HTTP but sends whatever the test hands it: the mirror list, and for the
// SOAP call either an envelope around a payload or raw bytes as the whole reply body.
class PayloadMirror {
public:
    PayloadMirror();
    ~PayloadMirror();

    std::string BaseUrl() const;
    // The SOAP calls return an envelope around payload (escaped as a server would).
    void SetPayload(std::string payload);
    // The SOAP calls return body exactly, with the given content type.
    void SetRawReply(std::string body, std::string contentType = "text/xml; charset=UTF-8");
    // The body of "/webservice/server.txt"; the default lists this mirror alone.
    void SetMirrorList(std::string body);
    int SoapCalls() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A TCP peer that takes connections and then misbehaves in one way.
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

// A SOAP response envelope whose return element holds text, escaped as a server writes it.
std::string SoapEnvelope(const std::string& text);
