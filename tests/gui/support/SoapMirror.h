#pragma once

#include <memory>
#include <string>

namespace orvanel::guitest {

// A signal-service mirror on 127.0.0.1 (an ephemeral port) for the GUI tests: answers the
// mirror-list fetch, the SOAP call and "/ver.txt" with whatever the test put in.
class SoapMirror {
public:
    SoapMirror();
    ~SoapMirror();
    SoapMirror(const SoapMirror&) = delete;
    SoapMirror& operator=(const SoapMirror&) = delete;

    std::string BaseUrl() const;

    // The SOAP calls return an envelope around payload (escaped as a server would).
    void SetPayload(const std::string& payload);
    // The SOAP calls return body exactly, with the given content type.
    void SetRawReply(std::string body, std::string contentType = "text/xml; charset=UTF-8");
    int SoapCalls() const;

    // The body of "/webservice/server.txt"; the default lists this mirror alone.
    void SetMirrorList(std::string body);
    // Answers the mirror-list fetch with a redirect instead of the list.
    void SetRedirectMirrorList(bool redirect);
    // Holds the mirror-list answer back this long.
    void SetMirrorListDelayMs(int delayMs);

    // The answer to "/ver.txt"; the default is 200 with the program's version.
    void SetVersion(int status, std::string body);
    // While held, "/ver.txt" requests wait for the release before they are answered.
    void HoldVersion(bool hold);
    int VersionRequests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A SOAP response envelope whose return element holds text, escaped as a server writes it.
std::string SoapEnvelope(const std::string& text);

// A port on 127.0.0.1 that nothing listens on.
int ClosedLoopbackPort();

}  // namespace orvanel::guitest
