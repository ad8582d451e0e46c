#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "service/HttpFront.h"

namespace orvanel::service {

// One response as the HTTP library frames it, handed out piece by piece so a connection can
// send what the socket takes now and wait for room for the rest.
class OutgoingResponse {
public:
    virtual ~OutgoingResponse() = default;
    // Fills pieces with the bytes to send next; leaves it empty once everything is sent. False
    // when the body cannot be read any more (an installer file that shrank under us).
    virtual bool Next(std::vector<iovec>& pieces) = 0;
    virtual void Consume(std::size_t bytes) = 0;
};

// Frames res as the front sends it: status line, Content-Type, Content-Length, Connection and
// the handler's extra headers, then the body unless headOnly. Takes over res.fileFd.
std::unique_ptr<OutgoingResponse> FrameResponse(HttpResponse& res, bool headOnly, bool close,
                                                bool keepAliveHeader);
// All bytes of a small framed response, for answers sent in one go.
std::string FramedBytes(HttpResponse& res, bool close);

// The HTTP side of one connection without its socket: received bytes go in, and for every
// request read exactly one response comes out, or the connection is to read on. Holds at most
// maxHead bytes of head (request line, header fields and trailer fields together, 431 beyond),
// maxBody bytes of body (chunk extensions included, 413 beyond) and what one read brings.
class HttpSession {
public:
    enum class Step {
        kRead,      // the request is not complete yet
        kContinue,  // send TakeResponse() (a 100 Continue), then Advance again
        kRespond,   // send TakeResponse(), then Sent() unless CloseAfter()
    };
    // The most bytes one read may add (see Room).
    static constexpr std::size_t kReadPiece = 16 * 1024;

    HttpSession(const HttpFrontOptions& options, HttpHandler& handler, std::string peer);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // How many bytes Receive takes now.
    std::size_t Room() const;
    void Receive(const char* data, std::size_t size);
    // Reads what has been received as far as it decides anything.
    Step Advance();
    // Answers the request being read with a refusal of the front's own (408, 429); the next
    // Advance returns kRespond.
    void Refuse(int status);
    // Once a step said so: the response, to be sent whole.
    std::unique_ptr<OutgoingResponse> TakeResponse();
    int ResponseStatus() const;
    bool CloseAfter() const;
    // The head of the request answered, or nullptr when it was refused before its head was read.
    const HttpRequest* Request() const;
    // The response went out: ready for the next request on the connection.
    void Sent();
    // Bytes of a request not yet answered have been received.
    bool Started() const;
    // Every later response ends its connection (the front is stopping).
    void CloseAfterEveryResponse();
    // Gives back the input buffer's memory while the connection waits idle.
    void Release();
    // Gives back everything held for requests: nothing more is read from this connection.
    void Discard();
    // Memory held for the request now: input buffer, head fields and body.
    std::size_t HeldBytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvanel::service
