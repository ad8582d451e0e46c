#pragma once

#include <memory>
#include <mutex>
#include <string>

// A signal-service mirror on 127.0.0.1 for the window's tests: answers the mirror-list fetch and
// the SOAP call with whatever the test put in, on an ephemeral port.
class LocalMirror {
public:
    LocalMirror();
    ~LocalMirror();

    std::string BaseUrl() const;
    // The payload the next SOAP calls return.
    void SetPayload(std::string payload);
    // The body of "/webservice/server.txt"; the default lists this mirror alone.
    void SetMirrorList(std::string body);
    // Answers the mirror-list fetch with a redirect instead of the list.
    void SetRedirectMirrorList(bool redirect);
    // Holds the mirror-list answer back this long.
    void SetMirrorListDelayMs(int delayMs);
    int SoapCalls() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A SOAP response envelope whose return element holds text, escaped as a server writes it.
std::string SoapResponse(const std::string& text);
