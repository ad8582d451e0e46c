// A running mirror on 127.0.0.1, asked by the program's own SOAP client and plain fetch, by
// cpp-httplib's client and by raw sockets where the exact bytes on the wire matter.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>
#include <charconv>
#include <fstream>
#include <string_view>
#include <thread>

#include "Version.h"
#include "base/LocaleConvert.h"
#include "feed/HttpClient.h"
#include "feed/MirrorList.h"
#include "feed/SoapClient.h"
#include "service/ServiceOptions.h"
#include "service/SignalServer.h"
#include "signal/SignalRecord.h"

namespace orvanel::service {
namespace {

// Binds loopback with port 0, so the system picks a free port and servers can run side by side;
// tests read the real one back through Port() or BaseUrl(). A caller's own listen list is
// overwritten. The seed is filled in with 1 when the caller left it unset, so that runs repeat.
std::unique_ptr<SignalServer> StartServer(ServiceOptions options = {}) {
    options.listens = {{"127.0.0.1", 0}};
    if (!options.seed) {
        options.seed = 1;
    }
    auto server = std::make_unique<SignalServer>(std::move(options));
    // Started before it is handed out, because callers ask for the port and poll at once.
    server->Start();
    return server;
}

// Tests that wait for several ticks would crawl at a slow rate. The command line accepts 10 to
// 60000 ms, so the 10 used below is the shortest tick it would take.
ServiceOptions FastTicks(int tickMs) {
    ServiceOptions options;
    options.tickMs = tickMs;
    return options;
}

// Runs the event loop until done is set; the client hands results back as queued calls.
void Await(const bool& done) {
    // done is a reference to the caller's flag. The callback that sets it runs inside
    // processEvents on this same thread, so no lock is needed, but blocking here without
    // processing events would keep the answer from arriving.
    QElapsedTimer timer;
    timer.start();
    // The 10 caps how long one pass goes on handling events, while the 10000 ms bound keeps a lost
    // answer from hanging the test run.
    while (!done && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // A fatal assertion leaves just this function. After a timeout Poll and Fetch carry on and
    // return their default-constructed result, and the test is already marked as failed.
    ASSERT_TRUE(done) << "no answer within 10 s";
}

// Turns the asynchronous SOAP call into a blocking one. The callback writes to result and done by
// reference, so Await has to stand between the call and the return. http is declared after context
// and is therefore destroyed before it.
SoapResult Poll(const SignalServer& server, int format = 2) {
    QObject context;
    HttpClient http(&context);
    SoapResult result;
    bool done = false;
    // Kept in a local so that the proxy lives until Await is through.
    auto proxy = BindSignalService(http, false, server.BaseUrl() + "/webservice/server.php");
    proxy->Signal(format, DefaultClientString(), [&](SoapResult r) {
        result = std::move(r);
        done = true;
    });
    Await(done);
    return result;
}

// The same blocking pattern as Poll for a plain GET. An HTTP error status ends up in the result's
// error text, as in "404 Not Found".
FetchResult Fetch(const std::string& url) {
    QObject context;
    HttpClient http(&context);
    FetchResult result;
    bool done = false;
    PlainFetch(http, url, [&](FetchResult r) {
        result = std::move(r);
        done = true;
    });
    Await(done);
    return result;
}

// Sends bytes on a fresh connection and reads until the server closes it or goes quiet.
struct Exchange {
    // All bytes that came back, headers included; it may hold several responses in a row.
    std::string received;
    // Set when reading ends because the connection ended. It stays false when the wait ran out or
    // the connection could not be made.
    bool closed = false;
};

// Works on the bare socket because a client library would build the request itself and hide
// surplus responses. quietMs limits a single silence, not the whole exchange: each piece received
// starts the wait anew.
Exchange RawExchange(int port, const std::string& bytes, int quietMs = 2000) {
    Exchange exchange;
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect gives empty text with closed still false, so checks for a status line fail
    // in the test that called.
    if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(sock);
        return exchange;
    }
    // The server may answer and close before all of a large body is sent; that is the point.
    size_t sent = 0;
    // send may take fewer bytes than offered, so the loop goes on from the offset reached.
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has already closed would raise
        // SIGPIPE and end the whole test program. With it, send returns -1 instead.
        const ssize_t n = ::send(sock, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            // Leaves the sending loop but still reads below, as the refusal may already be waiting
            // in the receive buffer.
            break;
        }
        sent += static_cast<size_t>(n);
    }
    char buffer[16384];
    while (true) {
        pollfd entry{sock, POLLIN, 0};
        // 0 means the quiet time ran out and -1 an error; in both cases closed stays false.
        if (::poll(&entry, 1, quietMs) <= 0) {
            break;
        }
        const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
        // 0 is an orderly close and -1 a failure such as a reset. Both count as closed, since a
        // server that drops unread data can cause a reset.
        if (n <= 0) {
            exchange.closed = true;
            break;
        }
        exchange.received.append(buffer, static_cast<size_t>(n));
    }
    ::close(sock);
    return exchange;
}

int CountOf(std::string_view text, std::string_view part) {
    int count = 0;
    // Moves on by one character after a match, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The format goes in as raw text, so a caller can send a well-formed call with a value the service
// refuses, such as "3". Tests also cut and replace parts of this text, so changes to its tags must
// be matched there.
std::string ClientCall(const std::string& format) {
    return "<?xml version=\"1.0\"?>\r\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
           "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
           "<NS1:Signal xmlns:NS1=\"urn:HelloWorld\">"
           "<format xsi:type=\"xsd:int\">" +
           format +
           "</format><fuck xsi:type=\"xsd:string\">client text</fuck>"
           "</NS1:Signal></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Cuts the payload out without undoing XML escapes, which is enough for records that hold no
// markup characters. The opening tag is 30 characters long, so with start 100 and end 150 it
// returns the 20 characters from 130 on.
std::string ReturnText(const std::string& reply) {
    const std::string open = "<return xsi:type=\"xsd:string\">";
    const size_t start = reply.find(open);
    const size_t end = reply.find("</return>");
    // A fault reply has no return element and gives an empty string here.
    if (start == std::string::npos || end == std::string::npos) {
        return {};
    }
    return reply.substr(start + open.size(), end - start - open.size());
}

// Read from a whole payload, the field found is that of the first record, which the first test
// below checks. The C locale keeps the result independent of the machine's settings.
QDateTime FirstTime(const std::string& payload) {
    return ParseMarketTime(ExtractField(payload, "Time"), QLocale::c());
}

TEST(SignalEndpoint, APollGetsRecordsTheClientReads) {
    const auto server = StartServer();
    const SoapResult result = Poll(*server);
    ASSERT_TRUE(result.ok) << result.error;
    const SignalList records = SplitRecords(result.value);
    // Fatal, because the loop uses the record's position as an index into DefaultSymbols().
    ASSERT_EQ(records.size(), 8u) << result.value;
    for (size_t i = 0; i < records.size(); ++i) {
        const SignalRecord record = records[i];
        EXPECT_EQ(record.front(), '(') << record;
        // The short symbol is compared with the first six characters of the configured name, which
        // also fixes the order of the records.
        EXPECT_EQ(ShortSymbol(record), DefaultSymbols()[i].substr(0, 6));
        // A key that appeared twice would make reading a field by its name ambiguous.
        for (const char* key : {"Symbol=", "Signal=", "Price=", "Time="}) {
            EXPECT_EQ(CountOf(record, key), 1) << key << " in " << record;
        }
        const std::string signal = ExtractField(record, "Signal");
        // Starts outside the allowed range. from_chars leaves the value alone when it can't parse,
        // so unreadable text fails the upper bound check instead of passing as 0.
        double value = 2;
        std::from_chars(signal.data(), signal.data() + signal.size(), value);
        EXPECT_GE(value, -1.0) << record;
        EXPECT_LE(value, 1.0) << record;
        // The count includes the point itself: "0.1234" has 6 characters with the point at 1,
        // which gives 5.
        EXPECT_EQ(signal.size() - signal.find('.'), 5u) << "four decimals: " << record;
        const std::string price = ExtractField(record, "Price");
        // Here the point is left out: "150.100" gives 7 - 3 - 1 = 3 for yen pairs, and "1.08000"
        // gives 7 - 1 - 1 = 5 for the rest.
        EXPECT_EQ(price.size() - price.find('.') - 1,
                  DefaultSymbols()[i].find("JPY") != std::string::npos ? 3u : 5u)
            << record;
        // Another field follows Time, so reading it from the whole payload stops in time.
        const std::string time = ExtractField(record, "Time");
        EXPECT_NE(record.find("Time=" + time + ","), std::string::npos) << record;
        EXPECT_TRUE(ParseMarketTime(time, QLocale::c()).isValid()) << time;
    }
    // FirstTime depends on this: reading from the whole payload must hit the first record.
    EXPECT_EQ(ExtractField(result.value, "Time"), ExtractField(records[0], "Time"));
    // Format 1 is accepted as well; just its success is checked.
    EXPECT_TRUE(Poll(*server, 1).ok);
}

TEST(SignalEndpoint, FirstRecordTimeAdvancesFromTickToTick) {
    const auto server = StartServer(FastTicks(20));
    const SoapResult first = Poll(*server);
    ASSERT_TRUE(first.ok) << first.error;
    // Read after the first poll, so this tick is at least as new as the one polled. Read before
    // it, the wait below could end on the very tick that the first poll had already seen.
    const std::uint64_t seenTick = server->CurrentSnapshot()->tick;
    while (server->CurrentSnapshot()->tick <= seenTick) {
        QThread::msleep(5);
    }
    const SoapResult second = Poll(*server);
    ASSERT_TRUE(second.ok) << second.error;
    // Strictly later: two ticks with an equal time would fail.
    EXPECT_LT(FirstTime(first.value), FirstTime(second.value))
        << ExtractField(first.value, "Time") << " then " << ExtractField(second.value, "Time");
}

// Four threads poll 40 times each while the snapshot changes every 10 ms, so replies are likely to
// be built around a change.
TEST(SignalEndpoint, ConcurrentPollsEachSeeOneWholePayload) {
    const auto server = StartServer(FastTicks(10));
    // Atomic because all the pollers add to it at once.
    std::atomic<int> bad = 0;
    std::vector<std::thread> pollers;
    for (int t = 0; t < 4; ++t) {
        pollers.emplace_back([&] {
            // One client per thread, so the threads share the server but no connection.
            httplib::Client client("127.0.0.1", server->Port());
            for (int i = 0; i < 40; ++i) {
                const auto reply =
                    client.Post("/webservice/server.php", ClientCall("2"), "text/xml");
                // reply is empty when the request itself failed, so it is tested before each use.
                const std::string payload = reply ? ReturnText(reply->body) : "";
                const SignalList records = SplitRecords(payload);
                bool whole = reply && reply->status == 200 && records.size() == 8;
                for (const SignalRecord record : records) {
                    // Records of one tick share one time. A payload mixed from two ticks would
                    // show a record whose time differs from the first.
                    whole = whole && ExtractField(record, "Time") == ExtractField(payload, "Time");
                }
                bad += whole ? 0 : 1;
            }
        });
    }
    for (std::thread& poller : pollers) {
        // The threads hold references to server and bad, so they must end before the count is read
        // and before either goes out of scope.
        poller.join();
    }
    EXPECT_EQ(bad, 0);
}

TEST(PlainEndpoints, MirrorListAndVersionAnswer) {
    ServiceOptions options;
    options.mirrors = {"http://127.0.0.1:18001", "http://127.0.0.1:18002/webservice/server.php"};
    options.version = "2.11";
    // options is passed by value, so this server has its own copy. The second server, with no
    // options given, shows the defaults.
    const auto listing = StartServer(options);
    const auto plain = StartServer();

    const FetchResult list = Fetch(listing->BaseUrl() + "/webservice/server.txt");
    ASSERT_TRUE(list.ok) << list.error;
    // Entries keep their order and are joined by CRLF, with none after the last.
    EXPECT_EQ(list.body, "http://127.0.0.1:18001\r\nhttp://127.0.0.1:18002/webservice/server.php");
    MirrorList mirrors;
    // The listing must also be readable by the program's own mirror list, which has to take in
    // both addresses.
    EXPECT_EQ(mirrors.ReplaceFromRefreshBody(list.body), "");
    EXPECT_EQ(mirrors.Count(), 2);

    const FetchResult own = Fetch(plain->BaseUrl() + "/webservice/server.txt");
    // Without configured mirrors the service lists itself as the single entry.
    EXPECT_EQ(own.body, plain->BaseUrl());

    EXPECT_EQ(Fetch(listing->BaseUrl() + "/ver.txt").body, "2.11");
    EXPECT_EQ(Fetch(plain->BaseUrl() + "/ver.txt").body, kVersionText);
    EXPECT_EQ(Fetch(plain->BaseUrl() + "/webservice/other.txt").error, "404 Not Found");
}

TEST(SignalEndpoint, BadRequestsGetClientFaults) {
    const auto server = StartServer();
    httplib::Client client("127.0.0.1", server->Port());
    const struct {
        const char* name;
        std::string body;
        int status;
        std::string faultString;
    } cases[] = {
        {"bad XML", "<SOAP-ENV:Envelope", 500, "Malformed request"},
        {"wrong operation",
         [] {
             std::string call = ClientCall("2");
             // The trailing space in the search text matches the opening tag, which is followed by
             // an attribute. Ten characters are replaced, so that space stays in place.
             call.replace(call.find("NS1:Signal "), 10, "NS1:Adder");
             // The slash picks out the closing tag, 11 characters with it. Both tags must change
             // together, or the case would test malformed XML instead of an unknown operation.
             call.replace(call.find("/NS1:Signal"), 11, "/NS1:Adder");
             return call;
         }(),
         500, "Unknown operation {urn:HelloWorld}Adder"},
        {"format 3", ClientCall("3"), 500, "Signal: parameter format must be 1 or 2, not '3'"},
        {"oversized", ClientCall("2") + std::string(70000, ' '), 413,
         "Request body larger than 65536 bytes"},
    };
    // The oversized case is a valid call followed by 70000 blanks, so its length is the one thing
    // wrong with it. Even with status 413 it must carry a SOAP fault.
    for (const auto& c : cases) {
        const auto reply = client.Post("/webservice/server.php", c.body, "text/xml");
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->status, c.status) << c.name;
        EXPECT_EQ(reply->get_header_value("Content-Type"), "text/xml; charset=UTF-8") << c.name;
        EXPECT_NE(reply->body.find("<faultcode xsi:type=\"xsd:string\">SOAP-ENV:Client"),
                  std::string::npos)
            << c.name;
        EXPECT_NE(reply->body.find(c.faultString), std::string::npos) << c.name << reply->body;
    }
    // The program's own client reports the fault string as the call's error.
    const SoapResult result = Poll(*server, 3);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Signal: parameter format must be 1 or 2, not '3'");
}

TEST(SignalEndpoint, RefusedBodiesAreNeverTakenForTheNextRequest) {
    const auto server = StartServer();
    std::string chunked;
    // Each chunk is 2000 hex, or 8192 bytes, well under the limit alone. Eight make exactly 65536,
    // the ninth goes past, and all 20 come to 163840, so it takes a running total to refuse them.
    for (int i = 0; i < 20; ++i) {
        chunked += "2000\r\n" + std::string(8192, 'b') + "\r\n";
    }
    chunked += "0\r\n\r\n";
    // A complete request placed behind a refused body. If the server read on after refusing, its
    // answer would show up as a second status line.
    const std::string nextRequest = "GET /ver.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    const struct {
        const char* name;
        std::string bytes;
        std::string statusLine;
    } cases[] = {
        // Refused on its declared length alone, before any of the body is sent.
        {"declared too long",
         "POST /webservice/server.php HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n",
         "HTTP/1.1 413 "},
        {"too long, sent anyway, then a request",
         "POST /webservice/server.php HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
             std::string(100000, 'a') + nextRequest,
         "HTTP/1.1 413 "},
        {"chunked past the limit",
         "POST /webservice/server.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunked + nextRequest,
         "HTTP/1.1 413 "},
        {"body to an unknown path, then a request",
         "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789" + nextRequest,
         "HTTP/1.1 404 "},
    };
    for (const auto& c : cases) {
        const Exchange exchange = RawExchange(server->Port(), c.bytes);
        // rfind with position 0 tests for a prefix, so nothing may come before the expected status
        // line.
        EXPECT_EQ(exchange.received.rfind(c.statusLine, 0), 0u) << c.name << exchange.received;
        // Exactly one status line shows that neither the body's bytes nor the request behind them
        // were answered.
        EXPECT_EQ(CountOf(exchange.received, "HTTP/1.1 "), 1) << c.name << exchange.received;
        EXPECT_TRUE(exchange.closed) << c.name;
    }
    // Without a refusal the connection stays open for more requests.
    const Exchange kept = RawExchange(server->Port(), nextRequest + nextRequest, 300);
    // Two requests sent at once get two answers. The quiet time is cut to 300 ms because this
    // exchange ends by waiting it out, which is also why closed must be false.
    EXPECT_EQ(CountOf(kept.received, "HTTP/1.1 200 "), 2) << kept.received;
    EXPECT_FALSE(kept.closed);
}

TEST(InstallerPaths, ServeOnlyTheirTwoFiles) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::string base = root.path().toStdString();
    ASSERT_EQ(::mkdir((base + "/inst").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((base + "/inst/en").c_str(), 0700), 0);
    // Lies one level above the installer folder, as a target for paths that climb out. Each
    // temporary stream closes at the end of its statement, so the files are complete before the
    // server starts.
    std::ofstream(base + "/secret.txt") << "secret";
    std::ofstream(base + "/inst/Orvanel_en_setup.exe") << "EN-INSTALLER";
    std::ofstream(base + "/inst/Orvanel_setup.exe") << "CN-INSTALLER";
    // Sits where the URL path would lead if it were simply appended to the installer folder. The
    // check for EN-INSTALLER below shows that the fixed file is served and not this one.
    std::ofstream(base + "/inst/en/Orvanel_en_setup.exe") << "NESTED";
    ServiceOptions options;
    options.installerDir = base + "/inst";
    const auto server = StartServer(options);
    const auto bare = StartServer();

    // Sent raw so that no client tidies up dots, slashes or escapes first. With "Connection:
    // close" the read ends when the server closes, without waiting out the quiet time.
    const auto get = [](const SignalServer& s, const std::string& target) {
        return RawExchange(s.Port(),
                           "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            .received;
    };
    EXPECT_EQ(get(*server, "/en/Orvanel_en_setup.exe").rfind("HTTP/1.1 200 "), 0u);
    EXPECT_NE(get(*server, "/en/Orvanel_en_setup.exe").find("\r\n\r\nEN-INSTALLER"),
              std::string::npos);
    EXPECT_NE(get(*server, "/cn/orvanel/Orvanel_setup.exe").find("\r\n\r\nCN-INSTALLER"),
              std::string::npos);
    for (const char* target : {"/en/Orvanel_en_setup.exe", "/cn/orvanel/Orvanel_setup.exe"}) {
        // Without an installer folder even the two proper paths are unknown.
        EXPECT_EQ(get(*bare, target).rfind("HTTP/1.1 404 ", 0), 0u) << target;
    }
    // Parent steps plain and percent-encoded, backslashes, doubled and trailing slashes, an
    // encoded zero byte, changed case and swapped names. Anything but the exact path must give
    // 404, including spellings a file system would resolve to a real installer.
    for (const char* target : {
             "/en/../../etc/passwd",         "/en/../secret.txt",
             "/en/%2e%2e/%2e%2e/etc/passwd", "/en/%2E%2E%2Fsecret.txt",
             "/en/..%5csecret.txt",          "/en/..\\secret.txt",
             "/en//Orvanel_en_setup.exe",    "//en/Orvanel_en_setup.exe",
             "/en\\Orvanel_en_setup.exe",    "/en/Orvanel_en_setup.exe/",
             "/en/Orvanel_en_setup.exe%00",  "/en/./Orvanel_en_setup.exe",
             "/EN/Orvanel_en_setup.exe",     "/Orvanel_en_setup.exe",
             "/en/Orvanel_setup.exe",        "/cn/Orvanel_setup.exe",
             "/cn/orvanel/../../secret.txt", "/secret.txt",
             "/inst/Orvanel_setup.exe",      "/etc/passwd",
         }) {
        const std::string reply = get(*server, target);
        EXPECT_EQ(reply.rfind("HTTP/1.1 404 ", 0), 0u) << target << "\n" << reply;
        EXPECT_EQ(reply.find("INSTALLER"), std::string::npos) << target;
        // Some targets contain this word themselves, so the 404 text must not repeat the path
        // either.
        EXPECT_EQ(reply.find("secret"), std::string::npos) << target;
        EXPECT_EQ(reply.find("root:"), std::string::npos) << target;
    }
}

TEST(Replay, ServesRecordedQuotes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string csv = dir.path().toStdString() + "/quotes.csv";
    std::ofstream(csv) << "timestamp,symbol,price\n"
                          "2026-12-15T10:30:00Z,EURUSD,1.08000\n"
                          "2026-12-15T10:30:00Z,USDJPY,150.1\n"
                          "garbage line\n"
                          "2026.12.15 10:30:01,EURUSD,1.08010\n"
                          "1797330602,USDJPY,150.2\n";
    // At 20 ms per tick and speed 1000, a tick covers 20 s of tape, while the tape spans 2 s.
    ServiceOptions options = FastTicks(20);
    options.replayFile = csv;
    options.speed = 1000;  // the whole tape per tick
    const auto server = StartServer(options);
    // The garbage line counts; the header does not.
    EXPECT_EQ(server->SkippedReplayLines(), 1);
    // The text expected below shows the tape's opening quotes, so it must be taken before the
    // clock moves on. With 20 ms ticks, nothing slow belongs between the start and this line.
    const std::string before = server->CurrentSnapshot()->payload;
    EXPECT_EQ(before,
              "(Symbol=EURUSD,Signal=0.0000,Price=1.08000,Time=2026.12.15 10:30:00,Digits=5)"
              "(Symbol=USDJPY,Signal=0.0000,Price=150.100,Time=2026.12.15 10:30:00,Digits=3)");

    // By the third tick the tape has run past its end several times.
    while (server->CurrentSnapshot()->tick < 3) {
        QThread::msleep(5);
    }
    const SoapResult polled = Poll(*server);
    ASSERT_TRUE(polled.ok) << polled.error;
    const SignalList records = SplitRecords(polled.value);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(ShortSymbol(records[0]), "EURUSD");
    EXPECT_EQ(ShortSymbol(records[1]), "USDJPY");
    // Starting the tape over must not set the clock back.
    EXPECT_LT(FirstTime(before), FirstTime(polled.value));
}

}  // namespace
}  // namespace orvanel::service
