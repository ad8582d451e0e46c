/*
 * Turns the bytes received on one connection into requests, and the handler's answers into pieces
 * ready to write; the reading and writing itself is left to the caller. Receive() adds bytes to a
 * buffer, and Advance() parses as far as they reach and returns the next step: read more, send an
 * interim 100, or send the answer. The handler sees the head first and may answer on it alone;
 * otherwise the body is collected within its bound and then served. The caller takes the response,
 * alternates Next() and Consume() until it is written, and calls Sent() before the next request
 * can be parsed.
 */
#include "service/HttpSession.h"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/file_posix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <cctype>
#include <cstring>
#include <optional>

namespace orvanel::service {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Changes ASCII letters only and ignores the locale, so header names compare the same everywhere.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
    return lower;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Whether a comma-separated header value lists token (case-insensitively).
bool ListsToken(const std::string* value, std::string_view token) {
    if (value == nullptr) {
        return false;
    }
    // For "Upgrade, Keep-Alive" the pieces compared are "upgrade" and "keep-alive". Only the
    // header side is lowered here, so token must be passed in lower case.
    std::string_view rest = *value;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        if (LowerCase(Trim(rest.substr(0, comma))) == token) {
            return true;
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

// Compares exactly: name must be lower case, as the parser stores header names that way.
int CountOf(const HttpRequest& request, std::string_view name) {
    return static_cast<int>(std::count_if(request.headers.begin(), request.headers.end(),
                                          [&](const auto& field) { return field.first == name; }));
}

// The path (and query) a handler routes on. A request may name the resource in absolute form,
// "http://host/path", which a server has to accept as well as "/path".
std::string OriginForm(std::string_view target) {
    const size_t scheme = target.find("://");
    if (target.empty() || target.front() == '/' || scheme == std::string_view::npos) {
        return std::string(target);
    }
    const std::string name = LowerCase(target.substr(0, scheme));
    if (name != "http" && name != "https") {
        return std::string(target);
    }
    const std::string_view rest = target.substr(scheme + 3);
    const size_t path = rest.find_first_of("/?");
    if (path == std::string_view::npos) {
        return "/";
    }
    return (rest[path] == '?' ? "/" : "") + std::string(rest.substr(path));
}

// The reply bytes a tick built, sent to every caller without a copy.
struct SharedStringBody {
    using value_type = std::shared_ptr<const std::string>;

    // A null pointer counts as an empty body, here and in get().
    static std::uint64_t size(const value_type& body) { return body ? body->size() : 0; }

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

        void init(beast::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            if (!body_ || body_->empty()) {
                return boost::none;
            }
            // The whole string goes out as one buffer; false tells the serializer that no further
            // buffer follows.
            return std::make_pair(const_buffers_type(body_->data(), body_->size()), false);
        }

    private:
        // Refers to the body inside the message, so the message has to outlive the writer. Framed
        // owns both the message and the serializer that holds this writer.
        const value_type& body_;
    };
};

// A message together with the serializer that walks it. The serializer keeps a reference to
// message, so the object must stay at one address after Seal(); it is therefore created on the
// heap and passed around by pointer.
template <class Body>
class Framed final : public OutgoingResponse {
public:
    http::response<Body> message;

    // Called once the message is complete; the serializer reads it from then on.
    void Seal() { serializer_.emplace(message); }

    // Lists the buffers to write next without advancing, so after a partial write Consume() takes
    // the bytes actually written and the next call starts at the first unsent one. True with no
    // pieces means everything is sent; false means the serializer failed, for instance on reading
    // a file. The pieces point into memory the response owns and should not be used after
    // Consume().
    bool Next(std::vector<iovec>& pieces) override {
        pieces.clear();
        if (serializer_->is_done()) {
            return true;
        }
        beast::error_code ec;
        serializer_->next(ec, [&](beast::error_code&, const auto& buffers) {
            for (const auto buffer : beast::buffers_range_ref(buffers)) {
                pieces.push_back({const_cast<void*>(buffer.data()), buffer.size()});
            }
        });
        return !ec;
    }

    void Consume(std::size_t bytes) override { serializer_->consume(bytes); }

private:
    // Empty until Seal(); Next() and Consume() dereference it unchecked.
    std::optional<http::response_serializer<Body>> serializer_;
};

// The length is passed in instead of taken from the message, because the answer to HEAD has an
// empty body but must announce the size of the content it leaves out.
template <class Body>
void FillHead(http::response<Body>& message, const HttpResponse& res, std::uint64_t length,
              bool close, bool keepAliveHeader) {
    message.version(11);
    message.result(static_cast<unsigned>(res.status));
    message.reason(ReasonPhrase(res.status));
    message.set(http::field::content_type, res.contentType);
    message.set(http::field::content_length, std::to_string(length));
    if (close) {
        message.set(http::field::connection, "close");
    } else if (keepAliveHeader) {
        message.set(http::field::connection, "keep-alive");
    }
    // insert() adds a field beside one of the same name where set() would replace it, so a handler
    // can send several Set-Cookie lines.
    for (const auto& [name, value] : res.headers) {
        message.insert(name, value);
    }
}

template <class Body>
std::unique_ptr<OutgoingResponse> Seal(std::unique_ptr<Framed<Body>> framed) {
    framed->Seal();
    return framed;
}

// Built without FillHead(), since a 1xx response has no body and must not carry Content-Length.
std::unique_ptr<OutgoingResponse> ContinueResponse() {
    auto framed = std::make_unique<Framed<http::empty_body>>();
    framed->message.version(11);
    framed->message.result(http::status::continue_);
    return Seal(std::move(framed));
}

// Room for a chunk line's size digits and line ends beside its extensions.
constexpr std::size_t kChunkLineSlack = 32;

// Errors the parser raises itself, such as a version other than 1.0 or 1.1 or framing that
// FramingAllowed() turned down, end up as 400.
int StatusFor(const beast::error_code& ec) {
    if (ec == http::error::header_limit) {
        return 431;
    }
    if (ec == http::error::body_limit || ec == http::error::buffer_overflow) {
        return 413;
    }
    return 400;
}

// The request's framing and host as RFC 9112 wants them; the library leaves these to servers.
bool FramingAllowed(const HttpRequest& request) {
    // Two codings, or a coding beside a length, would let two readers of the same bytes disagree
    // on where the body ends. HTTP/1.1 needs exactly one Host field, while 1.0 may leave it out.
    const int codings = CountOf(request, "transfer-encoding");
    const int lengths = CountOf(request, "content-length");
    const int hosts = CountOf(request, "host");
    if (codings > 1 || (codings == 1 && lengths > 0) || hosts > 1 ||
        (!request.http10 && hosts != 1)) {
        return false;
    }
    // Only "chunked" is spoken; anything else leaves the end of the body unknown.
    const std::string* coding = request.Header("transfer-encoding");
    return coding == nullptr || LowerCase(Trim(*coding)) == "chunked";
}

// Reads one request into an HttpRequest as the library finds its parts. Trailer fields are read
// and dropped (nothing here uses them) but count against the head's bound.
class RequestParser final : public http::basic_parser<true> {
public:
    RequestParser(HttpRequest& request, std::size_t maxHead, std::size_t maxBody)
        : request_(request), maxHead_(maxHead), maxBody_(maxBody) {
        header_limit(static_cast<std::uint32_t>(maxHead));
        body_limit(boost::none);  // the body's bound is checked below, after routing
        // Without eager parsing put() stops at the end of the head, which lets ReadHead() route
        // the request before any body byte is consumed. ReadHead() turns it on again for the body.
        eager(false);
    }

    // Filled in by ReadHead() from what Put() consumed. It must be complete before trailer fields
    // arrive, because their bound is what the head left over.
    std::size_t headBytes = 0;         // bytes of request line and header fields
    std::uint64_t extensionBytes = 0;  // chunk extensions, counted as body

private:
    void on_request_impl(http::verb, beast::string_view method, beast::string_view target,
                         int version, beast::error_code& ec) override {
        if (version != 10 && version != 11) {
            ec = http::error::bad_version;
            return;
        }
        request_.method.assign(method.data(), method.size());
        request_.path.assign(target.data(), target.size());
        request_.http10 = version == 10;
    }

    void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override {
        ec = http::error::bad_method;
    }

    void on_field_impl(http::field, beast::string_view name, beast::string_view value,
                       beast::error_code& ec) override {
        // Fields that come after the head is done are trailers. The 4 stands for the colon, the
        // space and the CR LF of each line.
        if (is_header_done()) {
            trailerBytes_ += name.size() + value.size() + 4;
            if (headBytes + trailerBytes_ > maxHead_) {
                ec = http::error::header_limit;
            }
            return;
        }
        request_.headers.emplace_back(LowerCase({name.data(), name.size()}),
                                      std::string(Trim({value.data(), value.size()})));
    }

    void on_header_impl(beast::error_code& ec) override {
        if (!FramingAllowed(request_)) {
            ec = http::error::bad_transfer_encoding;
        }
    }

    void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                           beast::error_code&) override {
        // Reserves only for a length within the bound, so a huge announced length cannot cause a
        // huge allocation. A chunked body has no length and grows as it arrives.
        if (length && *length <= maxBody_) {
            request_.body.reserve(static_cast<std::size_t>(*length));
        }
    }

    std::size_t on_body_impl(beast::string_view body, beast::error_code& ec) override {
        // Chunk extensions use up the same budget as the content, so many tiny chunks with long
        // extensions cannot exceed the bound.
        if (request_.body.size() + extensionBytes + body.size() > maxBody_) {
            ec = http::error::body_limit;
            return 0;
        }
        request_.body.append(body.data(), body.size());
        return body.size();
    }

    void on_chunk_header_impl(std::uint64_t size, beast::string_view extensions,
                              beast::error_code& ec) override {
        // A chunk line, like a head, must fit the head's bound wherever the reads split it.
        extensionBytes += extensions.size();
        // size comes from the client and can be close to the largest 64-bit value. Comparing it
        // alone first keeps the sum after it from wrapping around to a small number.
        if (extensions.size() > maxHead_ || size > maxBody_ ||
            request_.body.size() + extensionBytes + size > maxBody_) {
            ec = http::error::body_limit;
        }
    }

    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                   beast::error_code& ec) override {
        return on_body_impl(body, ec);
    }

    void on_finish_impl(beast::error_code&) override {}

    HttpRequest& request_;
    const std::size_t maxHead_;
    const std::size_t maxBody_;
    std::size_t trailerBytes_ = 0;
};

// Whether unparsed chunked input starts at the last chunk, so what follows is trailer fields.
bool AtLastChunk(std::string_view input) {
    // The CR LF that ends the previous chunk's data may still be unparsed in front of the size
    // line.
    if (input.substr(0, 2) == "\r\n") {
        input.remove_prefix(2);
    }
    size_t zeros = 0;
    while (zeros < input.size() && input[zeros] == '0') {
        ++zeros;
    }
    // The character after the zeros decides: "0\r\n" and "000;x" are the last chunk, "0a" is a
    // chunk of ten bytes, and a lone "0" is still undecided and gives false.
    return zeros > 0 && zeros < input.size() &&
           !std::isxdigit(static_cast<unsigned char>(input[zeros]));
}

}  // namespace

// Takes over res.fileFd: on each path the descriptor either moves into the response or is closed,
// and the field is set to -1. The body string is shared, not copied.
std::unique_ptr<OutgoingResponse> FrameResponse(HttpResponse& res, bool headOnly, bool close,
                                                bool keepAliveHeader) {
    if (res.fileFd >= 0 && !headOnly) {
        auto framed = std::make_unique<Framed<http::file_body>>();
        beast::file_posix file;
        file.native_handle(res.fileFd);
        // The file object owns the descriptor from here on; clearing the field keeps it from being
        // closed a second time below.
        res.fileFd = -1;
        beast::error_code ec;
        framed->message.body().reset(std::move(file), ec);
        if (!ec) {
            FillHead(framed->message, res, framed->message.body().size(), close, keepAliveHeader);
            return Seal(std::move(framed));
        }
        res.status = 500;
        res.SetBody(ReasonPhrase(500), "text/plain");
        close = true;
    }
    if (res.fileFd >= 0) {
        ::close(res.fileFd);
        res.fileFd = -1;
    }
    const std::uint64_t length = res.body ? res.body->size() : 0;
    if (headOnly) {
        auto framed = std::make_unique<Framed<http::empty_body>>();
        // A HEAD answer announces the file's size if there is one, otherwise the length of the
        // body in memory.
        FillHead(framed->message, res, res.fileSize > 0 ? res.fileSize : length, close,
                 keepAliveHeader);
        return Seal(std::move(framed));
    }
    auto framed = std::make_unique<Framed<SharedStringBody>>();
    FillHead(framed->message, res, length, close, keepAliveHeader);
    framed->message.body() = res.body;
    return Seal(std::move(framed));
}

// Collects a whole response in one string by running the same Next() and Consume() loop as a
// socket writer. If serializing fails, it returns what was gathered up to then.
std::string FramedBytes(HttpResponse& res, bool close) {
    const auto framed = FrameResponse(res, false, close, false);
    std::string bytes;
    std::vector<iovec> pieces;
    while (framed->Next(pieces) && !pieces.empty()) {
        std::size_t taken = 0;
        for (const iovec& piece : pieces) {
            bytes.append(static_cast<const char*>(piece.iov_base), piece.iov_len);
            taken += piece.iov_len;
        }
        framed->Consume(taken);
    }
    return bytes;
}

struct HttpSession::Impl {
    // Normally kHead, kBody, kAnswered; an answer given on the head alone, or a refusal, skips
    // kBody. Sent() leads back to kHead.
    enum class Phase { kHead, kBody, kAnswered };

    // options and handler are kept by reference and must outlive the session. The buffer's limit
    // leaves room for one read piece beyond the largest head.
    Impl(const HttpFrontOptions& o, HttpHandler& h, std::string p)
        : options(o), handler(h), peer(std::move(p)), in(o.maxHead + kReadPiece) {
        request.remoteAddress = peer;
    }

    const HttpFrontOptions& options;
    HttpHandler& handler;
    const std::string peer;
    beast::flat_buffer in;    // received, not yet parsed
    std::size_t checked = 0;  // leading bytes of in whose line endings are known to be good
    HttpRequest request;
    std::optional<RequestParser> parser;
    Phase phase = Phase::kHead;
    // Set once the head has parsed; until then Request() and the handler's Refuse() get null
    // instead of a half-filled request.
    bool headRead = false;
    bool keepAlive = false;
    bool closeAll = false;
    // Waits here for TakeResponse(); while it is set, Advance() parses nothing.
    std::unique_ptr<OutgoingResponse> response;
    bool interim = false;
    int status = 0;
    bool closeAfter = false;

    std::string_view Unparsed() const {
        return {static_cast<const char*>(in.data().data()), in.size()};
    }

    // Every parse goes through here, because checked counts from the front of the buffer and has
    // to shrink with it. With 50 bytes checked and 30 consumed, 20 remain checked.
    std::size_t Put(beast::error_code& ec) {
        const std::size_t used = parser->put(in.data(), ec);
        in.consume(used);
        checked = checked > used ? checked - used : 0;
        return used;
    }

    // Unparsed input is always head or chunk framing, which ends its lines with CR LF. The
    // library waits for a CR LF that a client ending lines otherwise never sends, so such a
    // request is refused as soon as the line ending shows, not when its time is up.
    bool LineEndingsGood() {
        const std::string_view input = Unparsed();
        // Starts one byte back, since a CR at the very end could not be judged before. After "GET
        // / HTTP/1.1\r" checked is 15; when "\n" arrives, the scan resumes at index 14 and sees
        // the CR with its LF. This way each read costs only its new bytes.
        for (size_t i = checked > 0 ? checked - 1 : 0; i < input.size(); ++i) {
            if (input[i] == '\n' && (i == 0 || input[i - 1] != '\r')) {
                return false;
            }
            if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] != '\n') {
                return false;
            }
        }
        checked = input.size();
        return true;
    }

    // The one place that ends a request, for handler answers and refusals alike. The close
    // decision is made before framing so that the Connection header agrees with it. Bytes already
    // received after the request stay in the buffer for the next one.
    Step Answer(HttpResponse& res, bool headOnly) {
        status = res.status;
        closeAfter = res.close || !keepAlive || closeAll;
        // A 1.0 client expects a close unless told otherwise, so it gets an explicit keep-alive
        // header; for 1.1 staying open is the default.
        response = FrameResponse(res, headOnly, closeAfter, headRead && request.http10);
        interim = false;
        phase = Phase::kAnswered;
        parser.reset();
        return Step::kRespond;
    }

    Step RefuseNow(int refusal) {
        HttpResponse res;
        handler.Refuse(refusal, headRead ? &request : nullptr, res);
        // After a refusal the rest of the input has no known boundary, so the connection cannot
        // carry another request.
        res.close = true;
        return Answer(res, false);
    }

    Step ReadHead() {
        // Returns before creating a parser, so that Started() stays false on a connection that is
        // merely idle.
        if (in.size() == 0) {
            return Step::kRead;
        }
        if (!parser) {
            parser.emplace(request, options.maxHead, options.maxBody);
        }
        beast::error_code ec;
        parser->headBytes += Put(ec);
        if (ec == http::error::need_more) {
            return LineEndingsGood() ? Step::kRead : RefuseNow(400);
        }
        if (ec) {
            return RefuseNow(StatusFor(ec));
        }
        headRead = true;
        request.path = OriginForm(request.path);
        const std::string* connection = request.Header("connection");
        keepAlive = request.http10 ? ListsToken(connection, "keep-alive")
                                   : !ListsToken(connection, "close");
        // A 1.0 request cannot frame a chunked body for certain: answer it, then close.
        if (request.http10 && parser->chunked()) {
            keepAlive = false;
        }
        HttpResponse res;
        // True means the handler has answered from the head alone and the body will not be read.
        if (handler.Route(request, res)) {
            // A body nobody reads must not be taken for the next request.
            if (request.AnnouncesBody()) {
                res.close = true;
            }
            return Answer(res, request.method == "HEAD");
        }
        const auto length = parser->content_length();
        // An announced length over the bound is refused before its body is read. A length equal to
        // the bound is accepted.
        if (length && *length > options.maxBody) {
            return RefuseNow(413);
        }
        phase = Phase::kBody;
        parser->eager(true);
        // The 100 goes out only if a body is still due and none of it has come; once bytes are
        // here the client is no longer waiting. After the caller takes it, the next Advance() goes
        // on in ReadBody().
        if (!request.http10 && !parser->is_done() && in.size() == 0 &&
            ListsToken(request.Header("expect"), "100-continue")) {
            response = ContinueResponse();
            interim = true;
            return Step::kContinue;
        }
        return ReadBody();
    }

    // Can be entered many times for one request, picking up where the parser stopped. A request
    // without a body is already done and goes straight to the handler.
    Step ReadBody() {
        while (!parser->is_done()) {
            if (in.size() == 0) {
                return Step::kRead;
            }
            beast::error_code ec;
            Put(ec);
            if (ec == http::error::need_more) {
                if (!LineEndingsGood()) {
                    return RefuseNow(400);
                }
                // What is left unparsed is a chunk line or trailer fields: the line counts
                // against the body, the trailers against the head.
                if (AtLastChunk(Unparsed())) {
                    if (parser->headBytes + in.size() > options.maxHead) {
                        return RefuseNow(431);
                    }
                } else if (in.size() > options.maxHead + kChunkLineSlack ||
                           request.body.size() + parser->extensionBytes + in.size() >
                               options.maxBody + kChunkLineSlack) {
                    return RefuseNow(413);
                }
                return Step::kRead;
            }
            if (ec) {
                return RefuseNow(StatusFor(ec));
            }
        }
        HttpResponse res;
        handler.Serve(request, res);
        return Answer(res, request.method == "HEAD");
    }
};

HttpSession::HttpSession(const HttpFrontOptions& options, HttpHandler& handler, std::string peer)
    : impl_(std::make_unique<Impl>(options, handler, std::move(peer))) {}

HttpSession::~HttpSession() = default;

// How much the caller may read for the next Receive().
std::size_t HttpSession::Room() const {
    const Impl& d = *impl_;
    return std::min(kReadPiece, d.in.max_size() - d.in.size());
}

void HttpSession::Receive(const char* data, std::size_t size) {
    Impl& d = *impl_;
    // Bytes beyond the buffer's limit are dropped without notice, so callers should read no more
    // than Room().
    size = std::min(size, d.in.max_size() - d.in.size());
    const auto space = d.in.prepare(size);
    std::memcpy(space.data(), data, size);
    d.in.commit(size);
}

HttpSession::Step HttpSession::Advance() {
    Impl& d = *impl_;
    // A response not yet taken is reported again on each call. Once the final one is taken, the
    // result is kRead until Sent(), even if the next request is already buffered.
    if (d.response) {
        return d.interim ? Step::kContinue : Step::kRespond;
    }
    switch (d.phase) {
        case Impl::Phase::kHead:
            return d.ReadHead();
        case Impl::Phase::kBody:
            return d.ReadBody();
        case Impl::Phase::kAnswered:
            break;
    }
    return Step::kRead;
}

void HttpSession::Refuse(int status) {
    Impl& d = *impl_;
    // Does nothing once a final answer exists, so a late refusal cannot replace it. An interim 100
    // not yet taken is thrown away in favour of the refusal.
    if (d.phase != Impl::Phase::kAnswered && (!d.response || d.interim)) {
        d.response.reset();
        d.RefuseNow(status);
    }
}

// Hands over ownership; a second call returns null. The status and the close decision stay
// readable until Sent().
std::unique_ptr<OutgoingResponse> HttpSession::TakeResponse() {
    return std::move(impl_->response);
}

int HttpSession::ResponseStatus() const {
    return impl_->status;
}

bool HttpSession::CloseAfter() const {
    return impl_->closeAfter;
}

// Points into the session, and Sent() resets what it points to.
const HttpRequest* HttpSession::Request() const {
    return impl_->headRead ? &impl_->request : nullptr;
}

// For use after the final response only: after an interim 100 it would drop the request whose body
// is still coming. The input buffer is kept, so pipelined bytes become the next head, and closeAll
// stays in force.
void HttpSession::Sent() {
    Impl& d = *impl_;
    d.request = HttpRequest();
    d.request.remoteAddress = d.peer;
    d.parser.reset();
    d.phase = Impl::Phase::kHead;
    d.headRead = false;
    d.keepAlive = false;
    d.response.reset();
    d.interim = false;
    d.status = 0;
    d.closeAfter = false;
    // The next request's bytes have not been scanned yet.
    d.checked = 0;
}

// Tells a connection with a request under way, even a single byte of one, from an idle one.
bool HttpSession::Started() const {
    const Impl& d = *impl_;
    return d.phase != Impl::Phase::kHead || d.parser.has_value() || d.in.size() > 0;
}

void HttpSession::CloseAfterEveryResponse() {
    // Read when an answer is built, so a response that is already framed keeps its Connection
    // header.
    impl_->closeAll = true;
}

// Frees the input buffer between requests, but only when it is empty, since pipelined bytes must
// survive.
void HttpSession::Release() {
    Impl& d = *impl_;
    if (d.in.size() == 0) {
        d.in.shrink_to_fit();
    }
}

// Gives back the session's memory, unread input included. The phase is left alone, so only Sent()
// prepares the session for another request.
void HttpSession::Discard() {
    Impl& d = *impl_;
    d.in.clear();
    d.in.shrink_to_fit();
    d.parser.reset();
    // Assigning a fresh request would keep the body's storage: a string moved from a short
    // one copies into the buffer it already has.
    HttpRequest released;
    // The old storage moves into the local object and is freed when the function returns.
    std::swap(d.request, released);
    d.response.reset();
}

// Counts capacity for the buffer and body, as that is what is allocated, but only the text length
// of the headers. The parser and a pending response are not included, so this is an estimate.
std::size_t HttpSession::HeldBytes() const {
    const Impl& d = *impl_;
    std::size_t held = d.in.capacity() + d.request.body.capacity();
    for (const auto& [name, value] : d.request.headers) {
        held += name.size() + value.size();
    }
    return held;
}

}  // namespace orvanel::service
