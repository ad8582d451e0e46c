// Raw bytes as any client may send them to orvanel-service's HTTP front, fed to the session that
// reads them in pieces of pseudo-random sizes (drawn from the input, so a run repeats). Every
// request the handler sees gets exactly one response and no response comes without a request,
// every response is framed whole with Content-Type and Content-Length, an HTTP/1.0 request never
// gets 100 Continue, and the session never holds more than its bounds allow.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/HttpSession.h"

namespace {

using orvanel::service::HttpFrontOptions;
using orvanel::service::HttpRequest;
using orvanel::service::HttpResponse;
using orvanel::service::HttpSession;
using orvanel::service::OutgoingResponse;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Answers like the mirror: GET paths from the head, a body read for POST /s, refusals as text.
class Handler : public orvanel::service::HttpHandler {
public:
    int decisions = 0;  // requests answered by Route, Serve or Refuse
    bool awaitingBody = false;
    bool refused = false;  // the latest answer is a refusal

    bool Route(const HttpRequest& head, HttpResponse& res) override {
        Check(!awaitingBody);
        if (head.method == "POST" && head.path == "/s") {
            awaitingBody = true;
            return false;
        }
        ++decisions;
        refused = false;
        res.SetBody(head.path == "/v" ? "2.1" : "Not Found", "text/plain");
        res.status = head.path == "/v" ? 200 : 404;
        res.close = head.path == "/close";
        return true;
    }
    void Serve(const HttpRequest& request, HttpResponse& res) override {
        Check(awaitingBody && request.body.size() <= 64 * 1024);
        awaitingBody = false;
        ++decisions;
        refused = false;
        res.SetBody(std::to_string(request.body.size()), "text/xml");
    }
    void Refuse(int status, const HttpRequest*, HttpResponse& res) override {
        awaitingBody = false;
        ++decisions;
        refused = true;
        res.SetBody("refused", "text/plain");
        res.status = status;
        if (status == 429 || status == 503) {
            res.headers.emplace_back("Retry-After", "1");
        }
    }
};

std::string Bytes(OutgoingResponse& out) {
    std::string bytes;
    std::vector<iovec> pieces;
    while (true) {
        Check(out.Next(pieces));
        if (pieces.empty()) {
            return bytes;
        }
        std::size_t taken = 0;
        for (const iovec& piece : pieces) {
            bytes.append(static_cast<const char*>(piece.iov_base), piece.iov_len);
            taken += piece.iov_len;
        }
        // Sent in two parts when it can be, as a socket that takes only some would.
        const std::size_t now = taken > 1 ? taken / 2 : taken;
        bytes.resize(bytes.size() - (taken - now));
        out.Consume(now);
    }
}

// One response whole: a status line, the two framing fields, and as many body bytes as its
// Content-Length says (none for HEAD).
void CheckFramed(const std::string& bytes, bool headOnly) {
    Check(bytes.rfind("HTTP/1.1 ", 0) == 0);
    const std::size_t end = bytes.find("\r\n\r\n");
    Check(end != std::string::npos);
    const std::string head = bytes.substr(0, end + 2);
    Check(head.find("\r\nContent-Type: ") != std::string::npos);
    const std::size_t at = head.find("\r\nContent-Length: ");
    Check(at != std::string::npos);
    const std::size_t length = std::stoul(head.substr(at + 18));
    Check(bytes.size() - end - 4 == (headOnly ? 0 : length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HttpFrontOptions options;
    Handler handler;
    HttpSession session(options, handler, "192.0.2.1");
    const std::size_t bound = options.maxHead + HttpSession::kReadPiece + options.maxBody;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::uint32_t state = 2166136261u;
    for (const uint8_t byte : input) {
        state = (state ^ byte) * 16777619u;
    }
    int responses = 0;
    bool closed = false;
    while (!closed) {
        const HttpSession::Step step = session.Advance();
        Check(session.HeldBytes() <= bound);
        if (step == HttpSession::Step::kRead) {
            if (input.empty()) {
                break;
            }
            state = state * 1103515245u + 12345u;
            const std::size_t piece =
                std::min({input.size(), session.Room(), std::size_t{1} + (state >> 16) % 4096});
            Check(piece > 0);
            session.Receive(input.data(), piece);
            input.remove_prefix(piece);
            continue;
        }
        const auto out = session.TakeResponse();
        Check(out != nullptr);
        const std::string bytes = Bytes(*out);
        if (step == HttpSession::Step::kContinue) {
            Check(bytes == "HTTP/1.1 100 Continue\r\n\r\n");
            Check(session.Request() != nullptr && !session.Request()->http10);
            continue;
        }
        ++responses;
        Check(responses == handler.decisions);
        const HttpRequest* request = session.Request();
        // A refusal carries its text even to a HEAD request.
        CheckFramed(bytes, request != nullptr && request->method == "HEAD" && !handler.refused);
        Check(session.TakeResponse() == nullptr);
        if (session.CloseAfter()) {
            // From here the connection only swallows what else arrives, often by the
            // hundred under a flood: it must hold no more than one never used.
            session.Discard();
            Check(session.HeldBytes() <= HttpSession(options, handler, "192.0.2.2").HeldBytes());
            closed = true;
        } else {
            session.Sent();
        }
    }
    Check(responses == handler.decisions);
    return 0;
}
