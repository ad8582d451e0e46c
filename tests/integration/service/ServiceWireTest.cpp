// The mirror's HTTP front byte for byte: raw requests against the status lines they get and
// whether the connection stays open after them, and the total request time under a trickle.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "service/HttpFront.h"
#include "service/ServiceOptions.h"
#include "service/SignalServer.h"

namespace orvanel::service {
namespace {

using Clock = std::chrono::steady_clock;

// Waits that only bound a test that has already failed; no figure here is asserted.
constexpr int kGuardMs = 20000;

// The whole SOAP request body; cases take both its Content-Length and its chunk size from size(),
// so the text can change without touching them.
const std::string kCall =
    "<?xml version=\"1.0\"?>\r\n<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/"
    "envelope/\"><e:Body><m:Signal xmlns:m=\"urn:HelloWorld\"><format>2</format>"
    "</m:Signal></e:Body></e:Envelope>";

// Chunk sizes go on the wire in hexadecimal, so 255 bytes become "ff"; a 64-bit size needs 16
// digits at most and fits the buffer.
std::string Hex(size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", n);
    return text;
}

// Frames body as one chunk and the closing zero chunk without trailers: "abc" becomes
// "3\r\nabc\r\n0\r\n\r\n". An extension must bring its own semicolon. The body must not be empty,
// since its own size line would already read as the closing chunk.
std::string Chunked(const std::string& body, const std::string& extension = "") {
    return Hex(body.size()) + extension + "\r\n" + body + "\r\n0\r\n\r\n";
}

// fields must be whole header lines, each with its CRLF, because only the blank line is added
// here. Nothing is derived from body, so a case can announce a length or coding that does not fit
// what it sends.
std::string Post(const std::string& version, const std::string& fields, const std::string& body) {
    return "POST /webservice/server.php " + version + "\r\n" + fields + "\r\n" + body;
}

const std::string kVersionGet = "GET /ver.txt HTTP/1.1\r\nHost: x\r\n\r\n";

struct Reply {
    std::string status;  // the status line
    std::string head;
    std::string body;
};

// A client connection that reads replies one by one, framed by their Content-Length.
class Client {
public:
    explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close it twice.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }
    // send() may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // connection the server has closed into a false result instead of a SIGPIPE that would end the
    // test program.
    bool Send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads until more bytes arrived or the server closed; false when neither happened in
    // waitMs.
    bool ReadSome(int waitMs) {
        pollfd entry{fd_, POLLIN, 0};
        // Once closed_ is set this returns false at once, so loops that call ReadSome until it
        // fails end without another wait.
        if (closed_ || ::poll(&entry, 1, waitMs) <= 0) {
            return false;
        }
        char buffer[16384];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            closed_ = true;
            return true;
        }
        in_.append(buffer, static_cast<size_t>(got));
        return true;
    }
    // The next reply; an empty status when none came whole.
    Reply Next(bool headOnly = false) {
        Reply reply;
        size_t end = in_.find("\r\n\r\n");
        // The buffer is searched before the first read because one read can bring several replies;
        // the second status of the pipelined case may already be waiting in in_.
        while (end == std::string::npos && ReadSome(kGuardMs) && !closed_) {
            end = in_.find("\r\n\r\n");
        }
        if (end == std::string::npos) {
            return reply;
        }
        reply.head = in_.substr(0, end + 2);
        const size_t length = LengthOf(reply.head);
        // A HEAD reply announces the length of a body it does not carry, and 100 Continue has
        // none; waiting for such bytes would use up kGuardMs.
        const size_t bodyLength =
            headOnly || reply.head.rfind("HTTP/1.1 100 ", 0) == 0 ? 0 : length;
        while (in_.size() < end + 4 + bodyLength && ReadSome(kGuardMs) && !closed_) {
        }
        // With the body cut short, status stays empty but head is filled, which gives a failing
        // check something to print.
        if (in_.size() < end + 4 + bodyLength) {
            return reply;
        }
        reply.status = reply.head.substr(0, reply.head.find("\r\n"));
        reply.body = in_.substr(end + 4, bodyLength);
        // Just this reply is taken out, so bytes of the next one stay for the next call.
        in_.erase(0, end + 4 + bodyLength);
        return reply;
    }
    // Whether the server ends the connection with nothing more sent.
    bool ClosedAfterward() {
        // Bytes left in in_ make this false, so a reply the test did not take counts as something
        // more sent.
        while (!closed_ && ReadSome(kGuardMs)) {
        }
        return closed_ && in_.empty();
    }
    bool Closed() const { return closed_; }

    static size_t LengthOf(const std::string& head) {
        // The leading CRLF ties the match to the start of a header line; 18 is the length of the
        // search text, and stoul stops at the CR after the digits. A head without the field gives
        // 0.
        const size_t at = head.find("\r\nContent-Length: ");
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + 18));
    }

private:
    int fd_;
    bool connected_ = false;
    // Set by the end of the stream or a receive error, and not cleared again.
    bool closed_ = false;
    std::string in_;
};

// Port 0 has the system choose, so callers ask Port() for the number. The caller owns the server
// and must keep it alive while its clients talk to it.
std::unique_ptr<SignalServer> StartServer(int requestTimeoutMs) {
    ServiceOptions options;
    options.listens = {{"127.0.0.1", 0}};
    options.seed = 1;
    options.tickMs = 60000;
    options.requestTimeoutMs = requestTimeoutMs;
    auto server = std::make_unique<SignalServer>(std::move(options));
    server->Start();
    return server;
}

// Each case sends its steps in turn and reads the replies each step should bring. Every case
// is decided by the bytes sent, so its replies must come long before the request time runs
// out (it is 10 minutes here); the last reply either leaves the connection open for one more
// request or is followed by the end of the connection.
TEST(WireTable, RequestsGetTheirStatusAndKeepOrCloseTheConnection) {
    const std::string soap =
        "Host: x\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(kCall.size()) +
        "\r\n";
    const std::string chunkedFields = "Host: x\r\nTransfer-Encoding: chunked\r\n";
    struct Step {
        std::string send;
        std::vector<std::string> statuses;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool kept;
        bool headOnly = false;
    } cases[] = {
        {"a GET", {{kVersionGet, {"HTTP/1.1 200 OK"}}}, true},
        {"a SOAP call", {{Post("HTTP/1.1", soap, kCall), {"HTTP/1.1 200 OK"}}}, true},
        {"HEAD", {{"HEAD /ver.txt HTTP/1.1\r\nHost: x\r\n\r\n", {"HTTP/1.1 200 OK"}}}, true, true},
        {"absolute form",
         {{"GET http://mirror.example/ver.txt HTTP/1.1\r\nHost: mirror.example\r\n\r\n",
           {"HTTP/1.1 200 OK"}}},
         true},
        {"chunked call, then a second request",
         {{Post("HTTP/1.1", chunkedFields, Chunked(kCall)) + kVersionGet,
           {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}}},
         true},
        {"chunk extensions and a trailer within bounds",
         {{Post("HTTP/1.1", chunkedFields,
                Hex(kCall.size()) + ";a=b;c=\"d\"\r\n" + kCall + "\r\n0;e\r\nX-Sum: 1\r\n\r\n"),
           {"HTTP/1.1 200 OK"}}},
         true},
        {"Expect 100-continue on 1.1",
         {{Post("HTTP/1.1", soap + "Expect: 100-continue\r\n", ""), {"HTTP/1.1 100 Continue"}},
          {kCall, {"HTTP/1.1 200 OK"}}},
         true},
        {"Expect 100-continue with an oversized body",
         {{Post("HTTP/1.1", "Host: x\r\nContent-Length: 100000\r\nExpect: 100-continue\r\n", ""),
           {"HTTP/1.1 413 Payload Too Large"}}},
         false},
        {"HTTP/1.0 keep-alive",
         {{"GET /ver.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", {"HTTP/1.1 200 OK"}}},
         true},
        {"HTTP/1.0 without keep-alive",
         {{"GET /ver.txt HTTP/1.0\r\n\r\n", {"HTTP/1.1 200 OK"}}},
         false},
        {"HTTP/1.0 never gets 100 Continue",
         {{Post("HTTP/1.0", soap + "Expect: 100-continue\r\nConnection: keep-alive\r\n", ""), {}},
          {kCall, {"HTTP/1.1 200 OK"}}},
         true},
        {"HTTP/1.0 with a chunked body is answered, then closed",
         {{Post("HTTP/1.0", chunkedFields + "Connection: keep-alive\r\n", Chunked(kCall)),
           {"HTTP/1.1 200 OK"}}},
         false},
        {"Transfer-Encoding beside Content-Length",
         {{Post("HTTP/1.1", chunkedFields + "Content-Length: 5\r\n", Chunked(kCall)),
           {"HTTP/1.1 400 Bad Request"}}},
         false},
        {"Content-Length before Transfer-Encoding",
         {{Post("HTTP/1.1", "Host: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n",
                Chunked(kCall)),
           {"HTTP/1.1 400 Bad Request"}}},
         false},
        {"two Transfer-Encoding headers",
         {{Post("HTTP/1.1", chunkedFields + "Transfer-Encoding: identity\r\n", Chunked(kCall)),
           {"HTTP/1.1 400 Bad Request"}}},
         false},
        {"a coding other than chunked",
         {{Post("HTTP/1.1", "Host: x\r\nTransfer-Encoding: gzip, chunked\r\n", Chunked(kCall)),
           {"HTTP/1.1 400 Bad Request"}}},
         false},
        {"two different Content-Length headers",
         {{Post("HTTP/1.1", soap + "Content-Length: 3\r\n", kCall), {"HTTP/1.1 400 Bad Request"}}},
         false},
        {"HTTP/1.1 without Host",
         {{"GET /ver.txt HTTP/1.1\r\n\r\n", {"HTTP/1.1 400 Bad Request"}}},
         false},
        {"HTTP/1.1 with two Host headers",
         {{"GET /ver.txt HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", {"HTTP/1.1 400 Bad Request"}}},
         false},
        {"lines ended by LF alone",
         {{"GET /ver.txt HTTP/1.1\nHost: x\n\n", {"HTTP/1.1 400 Bad Request"}}},
         false},
        {"a CR alone inside the head",
         {{"GET /ver.txt HTTP/1.1\r\nHost: x\rX-A: b\r\n\r\n", {"HTTP/1.1 400 Bad Request"}}},
         false},
        {"chunk lines ended by LF alone",
         {{Post("HTTP/1.1", chunkedFields, Hex(kCall.size()) + "\n" + kCall),
           {"HTTP/1.1 400 Bad Request"}}},
         false},
        {"an unknown HTTP version",
         {{"GET /ver.txt HTTP/1.2\r\nHost: x\r\n\r\n", {"HTTP/1.1 400 Bad Request"}}},
         false},
        {"a head past 16 KiB",
         {{"GET /ver.txt HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(17000, 'a') + "\r\n\r\n",
           {"HTTP/1.1 431 Request Header Fields Too Large"}}},
         false},
        {"trailers past the head's 16 KiB",
         {{Post(
               "HTTP/1.1", chunkedFields,
               Hex(kCall.size()) + "\r\n" + kCall + "\r\n0\r\n" +
                   [] {
                       std::string trailers;
                       for (int i = 0; i < 5; ++i) {
                           trailers +=
                               "X-T" + std::to_string(i) + ": " + std::string(4000, 't') + "\r\n";
                       }
                       return trailers;
                   }() +
                   "\r\n"),
           {"HTTP/1.1 431 Request Header Fields Too Large"}}},
         false},
        // Trailer fields count against the head's bound together with the head, not against
        // the body's: under 16 KiB each, over it together, decided whether or not the
        // request's end has come (until then the parser holds the fields unread).
        {"a head and trailers past 16 KiB together",
         {{Post("HTTP/1.1", chunkedFields + "X-Pad: " + std::string(9000, 'h') + "\r\n",
                Hex(kCall.size()) + "\r\n" + kCall + "\r\n0\r\nX-T: " + std::string(8000, 't') +
                    "\r\n\r\n"),
           {"HTTP/1.1 431 Request Header Fields Too Large"}}},
         false},
        {"a head and unfinished trailers past 16 KiB together",
         {{Post("HTTP/1.1", chunkedFields + "X-Pad: " + std::string(9000, 'h') + "\r\n",
                Hex(kCall.size()) + "\r\n" + kCall + "\r\n0\r\nX-T: " + std::string(8000, 't')),
           {"HTTP/1.1 431 Request Header Fields Too Large"}}},
         false},
        {"unfinished trailers past 16 KiB alone",
         {{Post("HTTP/1.1", chunkedFields,
                Hex(kCall.size()) + "\r\n" + kCall + "\r\n0\r\nX-T: " + std::string(17000, 't')),
           {"HTTP/1.1 431 Request Header Fields Too Large"}}},
         false},
        // A call padded with blanks after its envelope to the body's bound exactly.
        {"trailers beside a body at its bound",
         {{Post("HTTP/1.1", chunkedFields,
                Hex(64 * 1024) + "\r\n" + kCall + std::string(64 * 1024 - kCall.size(), ' ') +
                    "\r\n0\r\nX-T: " + std::string(8000, 't') + "\r\n\r\n"),
           {"HTTP/1.1 200 OK"}}},
         true},
        {"chunk extensions past the body's bound",
         {{Post("HTTP/1.1", chunkedFields,
                [] {
                    std::string chunks;
                    for (int i = 0; i < 80; ++i) {
                        chunks += "1;ext=" + std::string(1000, 'e') + "\r\nx\r\n";
                    }
                    return chunks + "0\r\n\r\n";
                }()),
           {"HTTP/1.1 413 Payload Too Large"}}},
         false},
        {"one chunk line longer than the head's bound",
         {{Post("HTTP/1.1", chunkedFields, "1;" + std::string(20000, 'e') + "\r\nx\r\n0\r\n\r\n"),
           {"HTTP/1.1 413 Payload Too Large"}}},
         false},
    };
    const auto server = StartServer(600000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server->Port());
        ASSERT_TRUE(client.Connected());
        for (const Step& step : c.steps) {
            client.Send(step.send);
            for (const std::string& status : step.statuses) {
                const Reply reply = client.Next(c.headOnly);
                EXPECT_EQ(reply.status, status) << reply.head;
                if (status.rfind("HTTP/1.1 100 ", 0) == 0) {
                    continue;
                }
                // Refusals too are framed like every other response.
                EXPECT_NE(reply.head.find("\r\nContent-Type: "), std::string::npos) << reply.head;
                EXPECT_NE(reply.head.find("\r\nContent-Length: "), std::string::npos) << reply.head;
                EXPECT_EQ(reply.head.find("Connection: close") == std::string::npos, c.kept)
                    << reply.head;
                if (c.headOnly) {
                    EXPECT_GT(Client::LengthOf(reply.head), 0u) << reply.head;
                }
            }
        }
        if (c.kept) {
            client.Send(kVersionGet);
            EXPECT_EQ(client.Next().status, "HTTP/1.1 200 OK") << "the connection stayed open";
        } else {
            EXPECT_TRUE(client.ClosedAfterward());
        }
    }
}

// The request time counts from the first byte however the bytes trickle: a client that keeps
// sending a byte every 50 ms without finishing is answered 408 once the time (1 s) is up,
// while its bytes still arrive. A timer started again at every read would never fire here, and
// only the guard, 20 times the request time, would end the drip.
TEST(WireTrickle, RequestTimeIsTotalNotPerRead) {
    constexpr auto kRequestTime = std::chrono::milliseconds(1000);
    const struct {
        const char* name;
        std::string start;
        std::string drip;  // repeated for ever
    } cases[] = {
        {"head", "GET /ver.txt HTTP/1.1\r\nHost: x\r\nX-Drip: ", "a"},
        {"chunked body",
         "POST /webservice/server.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
         "1\r\na\r\n"},
        {"trailers",
         "POST /webservice/server.php HTTP/1.1\r\nHost: x\r\n"
         "Transfer-Encoding: chunked\r\n\r\n0\r\n",
         "X-T: t\r\n"},
    };
    const auto server = StartServer(static_cast<int>(kRequestTime.count()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server->Port());
        ASSERT_TRUE(client.Connected());
        const auto firstByte = Clock::now();
        ASSERT_TRUE(client.Send(c.start));
        const auto guard = firstByte + std::chrono::milliseconds(kGuardMs);
        bool stillSending = true;
        bool answered = false;
        // A drip every 50 ms, each answered by nothing until the time is up.
        while (Clock::now() < guard && !(answered = client.ReadSome(50))) {
            stillSending = client.Send(c.drip);
            if (!stillSending) {
                break;
            }
        }
        const auto answeredAfter = Clock::now() - firstByte;
        EXPECT_TRUE(stillSending) << "the drip was cut off before any answer";
        EXPECT_TRUE(answered) << "no answer while the bytes kept coming";
        // Never before the request time, and long before the guard.
        EXPECT_GE(answeredAfter, kRequestTime);
        EXPECT_LT(answeredAfter, std::chrono::milliseconds(kGuardMs) / 2)
            << std::chrono::duration_cast<std::chrono::milliseconds>(answeredAfter).count()
            << " ms";
        const Reply reply = client.Next();
        EXPECT_EQ(reply.status, "HTTP/1.1 408 Request Timeout") << reply.head;
        EXPECT_NE(reply.head.find("Connection: close"), std::string::npos);
        EXPECT_TRUE(client.ClosedAfterward());
    }
}

// One IPv6 host can take a new address from its /64 for every connection; the per-address bound
// must see them as one client, and two /64s as two.
TEST(ClientKeys, CountIPv6ClientsPerSlash64) {
    // An IPv6 key keeps the first four groups: 2001:db8:1:2:3:4:5:6 and
    // 2001:db8:1:2:ffff:ffff:ffff:ffff share one, while 2001:db8:1:3::1 differs in the fourth. ::1
    // has four zero groups and so gives ::/64; IPv4 stays whole.
    const struct {
        const char* address;
        const char* key;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClientKey(c.address), c.key) << c.address;
    }
}

}  // namespace
}  // namespace orvanel::service
