#pragma once

#include <memory>
#include <string>

// A signal-service mirror on 127.0.0.1 for the tray, bridge and update tests: answers the
// mirror-list fetch, the SOAP call and "/ver.txt" with what the test put in, on an ephemeral port.
class TrayMirror {
public:
    TrayMirror();
    ~TrayMirror();

    std::string BaseUrl() const;
    // The payload the next SOAP calls return.
    void SetPayload(std::string payload);
    // The answer to "/ver.txt".
    void SetVersion(int status, std::string body);
    // While held, "/ver.txt" requests wait for the release before they are answered.
    void HoldVersion(bool hold);
    int VersionRequests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that nothing listens on.
int ClosedLoopbackPort();
