// The only source of the GUI tests that includes cpp-httplib: it is slow to compile.
#include "SoapMirror.h"
#include "Version.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "service/SoapMessages.h"

namespace orvanel::guitest {

// Runs a local HTTP server whose answers a GUI test sets while it runs. The constructor registers
// three handlers, binds an ephemeral port and starts a thread that listens; the handlers run on
// the server's threads, the setters and counters on the test's. Both sides meet in Impl, whose
// mutex guards the replies and the counters. HoldVersion parks "/ver.txt" requests on a condition
// variable, so the destructor releases them before it stops the server and joins the thread.
std::string SoapEnvelope(const std::string& text) {
    // What the reference service answers, so the client meets the documents of a real mirror.
    return service::BuildSignalResponse(text);
}

struct SoapMirror::Impl {
    httplib::Server server;
    std::thread thread;
    // Written in the constructor before the listening thread starts and not changed afterwards, so
    // BaseUrl reads it without the mutex.
    int port = 0;
    mutable std::mutex mutex;
    std::string body = SoapEnvelope("");
    std::string contentType = "text/xml; charset=UTF-8";
    int soapCalls = 0;
    std::string mirrorList;
    bool redirect = false;
    int delayMs = 0;
    int versionStatus = 200;
    std::string versionBody = kVersionText;
    bool versionHeld = false;
    std::condition_variable versionReleased;
    int versionRequests = 0;
};

SoapMirror::SoapMirror() : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    impl.server.Get("/webservice/server.txt",
                    [&impl](const httplib::Request&, httplib::Response& response) {
                        int delayMs = 0;
                        {
                            // Copied under the lock and slept on outside it, so a delayed list
                            // does not block the setters or the other two handlers.
                            std::lock_guard lock(impl.mutex);
                            delayMs = impl.delayMs;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                        // Taken again after the wait: a list or redirect set during the delay
                        // still shapes this answer.
                        std::lock_guard lock(impl.mutex);
                        if (impl.redirect) {
                            response.status = 302;
                            // The target is another port than the mirror's own, so a client that
                            // follows the redirect leaves this server.
                            response.set_header("Location", "http://127.0.0.1:1/elsewhere");
                            return;
                        }
                        response.set_content(impl.mirrorList, "text/plain");
                    });
    impl.server.Post("/webservice/server.php",
                     [&impl](const httplib::Request&, httplib::Response& response) {
                         std::lock_guard lock(impl.mutex);
                         // Counted before the reply goes out, so a test that has seen the answer
                         // also sees the call.
                         ++impl.soapCalls;
                         response.set_content(impl.body, impl.contentType);
                     });
    impl.server.Get("/ver.txt", [&impl](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(impl.mutex);
        ++impl.versionRequests;
        // The wait gives up the mutex while it sleeps, so HoldVersion can clear the flag. The
        // request is counted before it, so VersionRequests reports a request that is still held.
        impl.versionReleased.wait(lock, [&impl] { return !impl.versionHeld; });
        response.status = impl.versionStatus;
        response.set_content(impl.versionBody, "text/plain");
    });
    impl.port = impl.server.bind_to_any_port("127.0.0.1");
    // Needs the port, so it follows the bind; no lock, because the listening thread does not exist
    // yet.
    impl.mirrorList = BaseUrl();
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
    // A stop that comes before the server runs is lost, and the join would then wait for ever:
    // a test that never reaches the mirror ends that fast.
    while (!impl.server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

SoapMirror::~SoapMirror() {
    // A handler still waiting for the release would keep the join below from returning.
    HoldVersion(false);
    impl_->server.stop();
    impl_->thread.join();
}

std::string SoapMirror::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void SoapMirror::SetPayload(const std::string& payload) {
    // Uses the default content type, so a type set by an earlier raw reply is put back as well.
    SetRawReply(SoapEnvelope(payload));
}

void SoapMirror::SetRawReply(std::string body, std::string contentType) {
    std::lock_guard lock(impl_->mutex);
    impl_->body = std::move(body);
    impl_->contentType = std::move(contentType);
}

int SoapMirror::SoapCalls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->soapCalls;
}

void SoapMirror::SetMirrorList(std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->mirrorList = std::move(body);
}

void SoapMirror::SetRedirectMirrorList(bool redirect) {
    std::lock_guard lock(impl_->mutex);
    impl_->redirect = redirect;
}

void SoapMirror::SetMirrorListDelayMs(int delayMs) {
    std::lock_guard lock(impl_->mutex);
    impl_->delayMs = delayMs;
}

void SoapMirror::SetVersion(int status, std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->versionStatus = status;
    impl_->versionBody = std::move(body);
}

void SoapMirror::HoldVersion(bool hold) {
    {
        // The lock ends before the notify, so a woken handler can take the mutex at once.
        std::lock_guard lock(impl_->mutex);
        impl_->versionHeld = hold;
    }
    impl_->versionReleased.notify_all();
}

int SoapMirror::VersionRequests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->versionRequests;
}

int ClosedLoopbackPort() {
    // Bound without listening and released at once: the kernel hands out ephemeral ports in
    // turn, so nothing else takes this one during a test.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel for a free one; getsockname then reads which it picked.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Stays 0 when the bind or the lookup fails, which a caller can tell from a real port.
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace orvanel::guitest
