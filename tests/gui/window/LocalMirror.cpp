// The only source of this program that includes cpp-httplib: it is slow to compile.
#include "LocalMirror.h"

#include <httplib.h>

#include <chrono>
#include <thread>

// State shared by the test's thread and the server's handlers. The mutex guards payload,
// mirrorList, redirect, delayMs and soapCalls once the server thread runs.
struct LocalMirror::Impl {
    httplib::Server server;
    std::thread thread;
    // Written once before the thread starts, so BaseUrl reads it without the lock.
    int port = 0;
    mutable std::mutex mutex;
    std::string payload;
    std::string mirrorList;
    bool redirect = false;
    int delayMs = 0;
    int soapCalls = 0;
};

// Escapes one character at a time, so an ampersand it has just written is never escaped again:
// "a<b&c" becomes "a&lt;b&amp;c". Quotes can stay as they are in element content.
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
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
           "<SOAP-ENV:Body><ns1:SignalResponse xmlns:ns1=\"urn:HelloWorld\">"
           "<return xsi:type=\"xsd:string\">" +
           escaped + "</return></ns1:SignalResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

LocalMirror::LocalMirror() : impl_(std::make_unique<Impl>()) {
    // The handlers and the thread keep this reference, which stays valid because Impl lives on the
    // heap until the destructor has joined the thread.
    Impl& impl = *impl_;
    impl.server.Get("/webservice/server.txt",
                    [&impl](const httplib::Request&, httplib::Response& response) {
                        int delayMs = 0;
                        {
                            std::lock_guard lock(impl.mutex);
                            // Copied out so that the sleep runs without the lock; otherwise
                            // setters and SOAP calls would block for the whole delay.
                            delayMs = impl.delayMs;
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                        // Locked again after the delay, so a list or redirect set during the wait
                        // still shapes this answer.
                        std::lock_guard lock(impl.mutex);
                        if (impl.redirect) {
                            response.status = 302;
                            response.set_header("Location", "http://127.0.0.1:1/elsewhere");
                            return;
                        }
                        response.set_content(impl.mirrorList, "text/plain");
                    });
    impl.server.Post(
        "/webservice/server.php", [&impl](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(impl.mutex);
            // Counts each POST to this path, whatever its body holds.
            ++impl.soapCalls;
            response.set_content(SoapResponse(impl.payload), "text/xml; charset=UTF-8");
        });
    impl.port = impl.server.bind_to_any_port("127.0.0.1");
    // Needs the port from the bind above, and needs no lock because the thread starts only on the
    // next line.
    impl.mirrorList = BaseUrl();
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
}

LocalMirror::~LocalMirror() {
    impl_->server.stop();
    // Joined before impl_ is released: the thread still uses Impl, and destroying a joinable
    // std::thread ends the program.
    impl_->thread.join();
}

std::string LocalMirror::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void LocalMirror::SetPayload(std::string payload) {
    std::lock_guard lock(impl_->mutex);
    // Stored as plain text; the escaping happens anew for each response.
    impl_->payload = std::move(payload);
}

void LocalMirror::SetMirrorList(std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->mirrorList = std::move(body);
}

void LocalMirror::SetRedirectMirrorList(bool redirect) {
    std::lock_guard lock(impl_->mutex);
    impl_->redirect = redirect;
}

void LocalMirror::SetMirrorListDelayMs(int delayMs) {
    std::lock_guard lock(impl_->mutex);
    // A fetch already sleeping keeps the delay it copied; later ones take the new value.
    impl_->delayMs = delayMs;
}

int LocalMirror::SoapCalls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->soapCalls;
}
