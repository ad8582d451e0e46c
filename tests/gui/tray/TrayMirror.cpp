// The only source of this program that includes cpp-httplib: it is slow to compile.
#include "TrayMirror.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

// Runs a local HTTP server that plays the signal service with replies a test can change at any
// moment. The constructor registers the handlers, binds a free loopback port and listens on a
// thread of its own, so handlers and test meet in this struct, and the mutex guards the payload
// and the version fields. A held version request sleeps on the condition variable until
// HoldVersion(false), which the destructor calls before it stops the server and joins.
struct TrayMirror::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::string payload;
    int versionStatus = 200;
    std::string versionBody = "2.1";
    bool versionHeld = false;
    std::condition_variable versionReleased;
    int versionRequests = 0;
};

namespace {

// Escapes character by character, so the ampersand of an entity just written is not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c". A ">" may stand as it is in element text.
std::string SoapResponse(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            default:
                escaped += c;
        }
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<SOAP-ENV:Body><ns1:SignalResponse xmlns:ns1=\"urn:HelloWorld\">"
           "<return xsi:type=\"xsd:string\">" +
           escaped + "</return></ns1:SignalResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

}  // namespace

TrayMirror::TrayMirror() : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    impl.server.Get("/webservice/server.txt",
                    [this](const httplib::Request&, httplib::Response& response) {
                        // Built when the request comes, as the port is not yet known while the
                        // handlers are registered.
                        response.set_content(BaseUrl(), "text/plain");
                    });
    impl.server.Post(
        "/webservice/server.php", [&impl](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(impl.mutex);
            response.set_content(SoapResponse(impl.payload), "text/xml; charset=UTF-8");
        });
    impl.server.Get("/ver.txt", [&impl](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(impl.mutex);
        ++impl.versionRequests;
        // Sleeping here releases the mutex, so the test can read the count of a request that is
        // still held, and can change the version before the answer is built.
        impl.versionReleased.wait(lock, [&impl] { return !impl.versionHeld; });
        response.status = impl.versionStatus;
        response.set_content(impl.versionBody, "text/plain");
    });
    // Bound here and not on the thread, so BaseUrl has its port when the constructor returns.
    impl.port = impl.server.bind_to_any_port("127.0.0.1");
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
}

TrayMirror::~TrayMirror() {
    // Without the release a waiting handler would keep the join from ending.
    HoldVersion(false);
    impl_->server.stop();
    impl_->thread.join();
}

std::string TrayMirror::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void TrayMirror::SetPayload(std::string payload) {
    std::lock_guard lock(impl_->mutex);
    impl_->payload = std::move(payload);
}

void TrayMirror::SetVersion(int status, std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->versionStatus = status;
    impl_->versionBody = std::move(body);
}

void TrayMirror::HoldVersion(bool hold) {
    {
        // The inner scope drops the lock first, so a woken handler does not run straight into a
        // mutex still held.
        std::lock_guard lock(impl_->mutex);
        impl_->versionHeld = hold;
    }
    impl_->versionReleased.notify_all();
}

int TrayMirror::VersionRequests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->versionRequests;
}

int ClosedLoopbackPort() {
    // Bound without listening and released at once: the kernel hands out ephemeral ports in
    // turn, so nothing else takes this one during a test.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 from the zeroed structure lets the kernel choose; getsockname fills in the choice.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // 0 is the answer when the bind or the lookup fails.
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}
