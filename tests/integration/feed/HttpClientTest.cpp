/*
 * Drives HttpClient, and the plain fetch and mirror refresh built on it, over real loopback
 * connections to small scripted servers. A test gives a RawServer its reply, starts a request and
 * waits in Await or WaitUntil until the callback has run or the server has seen something. Results
 * come back through the event queue of the context object passed to the client, so the
 * cancellation tests flush posted events before they assert that no callback ran. The tests go
 * from request and reply format through time and size limits to cancellation and the mirror list.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include "TestServers.h"
#include "feed/HttpClient.h"
#include "feed/MirrorList.h"

namespace orvanel {
namespace {

using test::Await;
using test::RawServer;

// Turns the callback style of PlainFetch into a return value by handing it Await's done as the
// callback. An empty optional means that no answer came while Await was waiting, so callers assert
// has_value() before they look inside.
std::optional<FetchResult> Fetch(HttpClient& client, const std::string& url,
                                 HttpTimeouts timeouts = {}) {
    return Await<FetchResult>([&](auto done) { PlainFetch(client, url, done, timeouts); });
}

// The request is compared byte for byte, so a changed, added or reordered header fails here. Host
// is expected without a port, unlike in the SOAP request, whose own test expects the port.
TEST(PlainFetch, SendsExactlyTheIndyRequest) {
    RawServer server;
    server.SetResponse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    QObject context;
    HttpClient client(&context);

    const auto result = Fetch(client, server.Url("/webservice/server.txt"));

    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->ok) << result->error;
    EXPECT_EQ(result->body, "hello");
    // Must stop the test on a mismatch, because Requests()[0] below would read past the end of an
    // empty list.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0],
              "GET /webservice/server.txt HTTP/1.1\r\n"
              "Host: 127.0.0.1\r\n"
              "Accept: text/html, */*\r\n"
              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
}

struct ReplyCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ from case to case.
    const char* name;
    // A std::string and not a char pointer, so that a reply with a zero byte in it keeps its full
    // length.
    std::string reply;
    bool ok;
    // The expected body when ok is true, otherwise the expected error text.
    std::string bodyOrError;
};

class PlainFetchReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(PlainFetchReply, ReadsStatusAndBody) {
    const ReplyCase& c = GetParam();
    RawServer server;
    server.SetResponse(c.reply);
    QObject context;
    HttpClient client(&context);

    const auto result = Fetch(client, server.Url("/ver.txt"));

    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->ok, c.ok);
    EXPECT_EQ(c.ok ? result->body : result->error, c.bodyOrError);
}

// A failing case expects the code and reason as the server sent them, even 200 OK where the
// Location header alone makes the reply a failure. In Chunked, 5 counts line1 and 7 counts CR, LF
// and line2, so the body joins to line1, a line break and line2. BytesKept passes the length 4 by
// hand, since a C string would end at the zero byte after the a.
INSTANTIATE_TEST_SUITE_P(
    Replies, PlainFetchReply,
    ::testing::Values(
        ReplyCase{"NotFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", false,
                  "404 Not Found"},
        ReplyCase{
            "Redirect",
            "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n",
            false, "302 Found"},
        ReplyCase{"LocationOn200",
                  "HTTP/1.1 200 OK\r\nLocation: /elsewhere\r\nContent-Length: 2\r\n\r\nok", false,
                  "200 OK"},
        ReplyCase{"ReasonAsSent", "HTTP/1.1 503 Back Soon, Maybe\r\nContent-Length: 0\r\n\r\n",
                  false, "503 Back Soon, Maybe"},
        ReplyCase{"Chunked",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "5\r\nline1\r\n7\r\n\r\nline2\r\n0\r\n\r\n",
                  true, "line1\r\nline2"},
        ReplyCase{"BytesKept", test::HttpReply("200 OK", std::string("a\0\xff\r", 4)), true,
                  std::string("a\0\xff\r", 4)},
        ReplyCase{"UntilClose", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n2.11", true, "2.11"},
        ReplyCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// These failures still reach the callback, with an empty body. Just the numbered start of the
// error is compared; the words after it are left open.
TEST(PlainFetch, NetworkFailuresNameASocketError) {
    QObject context;
    HttpClient client(&context);
    const struct {
        std::string url;
        std::string prefix;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/ver.txt",
         "Socket Error # 111 "},
        // A mirror line outside the list gives a URL without a host.
        {"/webservice/server.txt", "Socket Error # 11001 "},
        // Only the web is ever fetched, whatever a mirror line says.
        {"file:///etc/hostname", "Socket Error # 103 "},
    };
    for (const auto& c : cases) {
        // One client serves all three cases, so a failed fetch must not keep it from starting the
        // next one.
        const auto result = Fetch(client, c.url);
        ASSERT_TRUE(result.has_value()) << c.url;
        EXPECT_FALSE(result->ok) << c.url;
        EXPECT_EQ(result->body, "") << c.url;
        // rfind with position 0 can match only at the very start, so the result is 0 exactly when
        // the error begins with the prefix.
        EXPECT_EQ(result->error.rfind(c.prefix, 0), 0u) << c.url << ": " << result->error;
    }
}

TEST(PlainFetch, ServerThatNeverAnswersTimesOut) {
    RawServer server;
    server.SetSilent(true);
    QObject context;
    HttpClient client(&context);

    // The server takes the request and stays silent, so nothing but the client's own limits can
    // end this. They are short to keep the test quick, and the time-out must arrive as an ordinary
    // failed result, not as a missing callback.
    const auto result = Fetch(client, server.Url("/ver.txt"), HttpTimeouts{1000, 300, 300});

    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->error, "Socket Error # 110 Connection timed out");
}

TEST(PlainFetch, SlowButSteadyReplyIsNotCut) {
    RawServer server;
    // Five pauses of 150 ms: longer in all than the 400 ms limit, never silent that long.
    server.SetResponseParts(
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "a", "b", "c", "d", "e"}, 150);
    QObject context;
    HttpClient client(&context);

    // A limit counted over the whole transfer would strike at 400 ms, after a (150 ms) and b (300
    // ms) but before c (450 ms). Getting all of abcde shows that arriving data starts the wait
    // anew.
    const auto result = Fetch(client, server.Url("/ver.txt"), HttpTimeouts{1000, 400, 400});

    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->ok) << result->error;
    EXPECT_EQ(result->body, "abcde");
}

TEST(PlainFetch, BodyIsLimitedTo64KiB) {
    // 65536 bytes, the largest body a plain fetch accepts; one byte more must fail.
    const std::string limit(kPlainFetchLimit, 'a');
    const auto chunked = [](const std::string& body) {
        // In pieces, so the limit is checked as the body grows, not against a length.
        std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t at = 0; at < body.size(); at += 1000) {
            // For 65536 bytes this gives 65 pieces of 1000 and a last one of 536, sent with the
            // hex sizes 3e8 and 218. The chunk of size 0 added at the end closes the body.
            const std::string piece = body.substr(at, 1000);
            char size[16];
            std::snprintf(size, sizeof size, "%zx", piece.size());
            text += std::string(size) + "\r\n" + piece + "\r\n";
        }
        return text + "0\r\n\r\n";
    };
    const struct {
        const char* name;
        std::string reply;
        bool ok;
        // The server sends the reply, then nothing more and keeps the connection open.
        bool thenStalls;
    } cases[] = {
        {"at the limit", test::HttpReply("200 OK", limit), true, false},
        {"at the limit, chunked", chunked(limit), true, false},
        {"announced one byte more", test::HttpReply("200 OK", limit + "b"), false, false},
        {"one byte more, chunked", chunked(limit + "b"), false, false},
        {"one byte more, until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + limit + "b",
         false, false},
        // The limit holds whatever the status: an error page is a body too.
        {"large error page", test::HttpReply("404 Not Found", limit + "b"), false, false},
        // Refused at the header: waiting for the body would take until the 15 s receive
        // time-out, longer than the answer is waited for.
        {"announced far more, body never sent",
         "HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\n", false, true},
    };
    QObject context;
    HttpClient client(&context);
    for (const auto& c : cases) {
        // A new server for each case, so that a reply or a connection held open by one case cannot
        // reach the next.
        RawServer server;
        server.SetResponse(c.reply);
        server.SetHoldOpen(c.thenStalls);
        const auto result = Fetch(client, server.Url("/webservice/server.txt"));
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(result->ok, c.ok) << c.name << ": " << result->error;
        if (c.ok) {
            EXPECT_EQ(result->body, limit) << c.name;
        } else {
            // Size outranks status: the large 404 page reports its size and not 404 Not Found.
            // What had arrived of the body is dropped.
            EXPECT_EQ(result->error, "Reply larger than 64 KiB") << c.name;
            EXPECT_EQ(result->body, "") << c.name;
        }
    }
}

// The memory check near the end looks at capacity() and not at size(), because clearing a
// std::string can leave its buffer allocated.
TEST(HttpClient, EndlessBodyIsCutAtTheLimit) {
    RawServer server;
    server.SetEndlessBody("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    QObject context;
    HttpClient client(&context);
    HttpRequest request = MakePlainFetchRequest(server.Url("/ver.txt"));
    // The limit is part of the request, so this one can carry its own. The request is then moved
    // into Send and must not be used again.
    request.maxBodyBytes = 3 * 1024 * 1024;

    // Without the limit this would only end at the time-out, with a body of gigabytes.
    const auto response =
        Await<HttpResponse>([&](auto done) { client.Send(std::move(request), done); }, 20000);

    ASSERT_TRUE(response.has_value());
    EXPECT_FALSE(response->transportOk);
    EXPECT_TRUE(response->bodyTooLarge);
    EXPECT_EQ(response->error, "Reply larger than 3 MiB");
    // Handed back without the memory it had.
    EXPECT_LT(response->body.capacity(), 64u);
    // The connection is closed, so the server's sending fails rather than filling a buffer.
    EXPECT_TRUE(test::WaitUntil([&]() { return server.EndlessBodiesCut() == 1; }));
}

// 8 * 1024 * 1024 is named in MiB and 64 * 1024 in KiB, while 1000, which does not fill one KiB,
// is given in bytes. Other tests compare error texts with these exact words.
TEST(HttpClient, ReplyTooLargeNamesTheLimit) {
    EXPECT_EQ(ReplyTooLargeText(kSoapReplyLimit), "Reply larger than 8 MiB");
    EXPECT_EQ(ReplyTooLargeText(kPlainFetchLimit), "Reply larger than 64 KiB");
    EXPECT_EQ(ReplyTooLargeText(1000), "Reply larger than 1000 bytes");
}

TEST(HttpClient, DestroyingTheClientAbortsWithoutCallback) {
    RawServer server;
    server.SetSilent(true);
    QObject context;
    // Lives outside the inner scope, so a callback that came too late would still write to a live
    // variable and be noticed.
    bool called = false;
    {
        // The inner scope ends the client while its context lives on, so it has to be the client's
        // destructor that stops the callback.
        HttpClient client(&context);
        PlainFetch(client, server.Url("/ver.txt"), [&](FetchResult) { called = true; });
        // Holds the test until the server has the request; otherwise the client might be destroyed
        // before a transfer was really under way.
        ASSERT_TRUE(test::WaitUntil([&]() { return !server.Requests().empty(); }));
        EXPECT_EQ(client.InFlight(), 1);
    }
    // The client joined its workers: whatever they posted is in the queue by now.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(called);
}

TEST(HttpClient, ContextDestroyedFirstDropsTheCallback) {
    RawServer server;
    server.SetResponse("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // Held by pointer so that it can be destroyed while the client still exists, the reverse of
    // the order in the test above.
    auto context = std::make_unique<QObject>();
    HttpClient client(context.get());
    bool called = false;
    PlainFetch(client, server.Url("/ver.txt"), [&](FetchResult) { called = true; });
    // The reply may already be queued; the context takes it with it.
    ASSERT_TRUE(test::WaitUntil([&]() { return !server.Requests().empty(); }));
    context.reset();
    // The context's end aborted the transfer; calls queued to it went with it.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(called);
}

TEST(HttpClient, AbortAllDropsResultsAlreadyQueued) {
    RawServer server;
    server.SetResponse("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    QObject context;
    HttpClient client(&context);
    bool called = false;
    PlainFetch(client, server.Url("/ver.txt"), [&](FetchResult) { called = true; });
    // Wait without processing events until the worker has queued its result, so the result is
    // on its way but not delivered when the abort comes.
    for (int i = 0; i < 2000 && client.ResultsQueued() == 0; ++i) {
        // Up to 2000 rounds of 5 ms give the worker about 10 s. A plain sleep leaves the event
        // queue alone, where a wait that runs events would deliver the result too early.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(client.ResultsQueued(), 1);
    // The transfer is already over here, so stopping workers is not enough: the abort must also
    // cancel a result waiting in the queue. Flushing the queue afterwards would set called if that
    // result had survived.
    client.AbortAll();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(called);
}

TEST(HttpClient, AFollowingRequestIsAbortedLikeAnyOther) {
    RawServer first;
    first.SetResponse("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    RawServer silent;
    silent.SetSilent(true);
    QObject context;
    HttpClient client(&context);
    std::string firstBody;
    bool followed = false;
    // SendThen gets the first request, the callback for its reply, a function that makes the
    // following request from that reply, and the callback for the second reply. Returning nullopt
    // from the function means that there is no following request.
    client.SendThen(
        MakePlainFetchRequest(first.Url("/server.txt")),
        [&](HttpResponse response) { firstBody = response.body; },
        [&](const HttpResponse& response) -> std::optional<HttpRequest> {
            // The silent server is asked only if the first body is ok; with any other body it
            // would get no request and the wait below would fail.
            return response.body == "ok" ? std::optional(MakePlainFetchRequest(silent.Url("/x")))
                                         : std::nullopt;
        },
        [&](HttpResponse) { followed = true; });
    // The first reply is handed over while the following request is out.
    ASSERT_TRUE(
        test::WaitUntil([&]() { return !silent.Requests().empty() && !firstBody.empty(); }));
    EXPECT_EQ(firstBody, "ok");
    // The first reply has been handed over, but the call still counts as one because its second
    // request is open.
    EXPECT_EQ(client.InFlight(), 1);
    client.AbortAll();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(followed);
    EXPECT_EQ(client.InFlight(), 0);
}

class MirrorRefresh : public ::testing::Test {
protected:
    std::string Refresh(const std::string& line) {
        mirrors.SetLines({line});
        return Await<std::string>([&](auto done) { RefreshMirrorList(client, mirrors, done); })
            .value_or("(no answer)");
    }

    RawServer server;
    // Declared before client, so it is built first and destroyed after it; the client delivers its
    // results through this object.
    QObject context;
    HttpClient client{&context};
    MirrorList mirrors;
};

// The second line of the reply is cut at the closing iframe tag, so neither the tag nor the script
// behind it gets into the list.
TEST_F(MirrorRefresh, ReplacesTheListUpToTheIframe) {
    server.SetResponse(test::HttpReply(
        "200 OK", "http://127.0.0.1:1\r\nhttp://127.0.0.1:2</iframe><script>x</script>\r\n"));

    // A line naming the service is cut back to its base.
    EXPECT_EQ(Refresh(server.Url("/webservice/server.php")), "");

    EXPECT_EQ(mirrors.Lines(),
              (std::vector<std::string>{"http://127.0.0.1:1", "http://127.0.0.1:2"}));
    // The list line named server.php, yet the one request goes to server.txt under the same base.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].rfind("GET /webservice/server.txt HTTP/1.1\r\n", 0), 0u);
}

TEST_F(MirrorRefresh, RedirectIsAnErrorAndKeepsTheList) {
    server.SetResponse(
        "HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1:1/\r\n"
        "Content-Length: 0\r\n\r\n");
    const std::string line = server.Url("");

    // The redirect is reported by its status line. The address in its Location header is neither
    // followed nor stored, so the list still holds the line it started with.
    EXPECT_EQ(Refresh(line), "301 Moved Permanently");
    EXPECT_EQ(mirrors.Lines(), std::vector<std::string>{line});
}

}  // namespace
}  // namespace orvanel
