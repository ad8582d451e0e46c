#pragma once

#include <httplib.h>

#include <atomic>

namespace orvanel::service {

// cpp-httplib's server with its own connection loop. The library keeps a connection open after
// every response unless the request asked to close it, so a request body that was refused
// unread would be parsed as the next request. Here a handler can close the connection after its
// response, and the close lingers: the unread rest of the body is drained for a short while so
// the client reads the response instead of a reset. Idle keep-alive connections wait in poll()
// and notice a stop at once.
class HttpServer : public httplib::Server {
public:
    // Ends the connection of the request being handled once its response is written. Only call
    // from a handler, on the thread that serves req.
    static void CloseAfterResponse(const httplib::Request& req);

    // The library listens with a backlog of 5; a burst of new connections beyond that waits for
    // the client's SYN retry (a second or more). Call after binding.
    void RaiseListenBacklog();

    // Makes idle connections end now; call before stop().
    void BeginStop() { stopping_ = true; }

private:
    bool process_and_close_socket(socket_t sock) override;

    std::atomic<bool> stopping_ = false;
};

}  // namespace orvanel::service
