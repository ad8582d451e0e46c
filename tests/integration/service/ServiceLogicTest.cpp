// The service's pieces without a network: request reading, quote times, replay tapes, the
// indicator, the payload text and the command line.

#include <gtest/gtest.h>

#include <QLocale>

#include "base/Error.h"
#include "service/Market.h"
#include "service/ReplayTape.h"
#include "service/ServiceOptions.h"
#include "service/SoapMessages.h"
#include "service/TrendIndicator.h"
#include "signal/SignalRecord.h"

namespace orvanel::service {
namespace {

// The XML declaration and its CRLF take up 23 characters. The DTD case below cuts off exactly that
// many to put its own declaration first, so a change here has to be carried over there.
const std::string kEnvelopeStart =
    R"(<?xml version="1.0"?>)"
    "\r\n"
    R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">)";
const std::string kEnvelopeEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// format is a whole element, or empty to leave it out, and client is raw XML text. Neither is
// escaped, so a caller writes "a &amp; b" to have the service read "a & b".
std::string Call(const std::string& format, const std::string& client = "client text") {
    return kEnvelopeStart + R"(<NS1:Signal xmlns:NS1="urn:HelloWorld">)" + format +
           R"(<fuck xsi:type="xsd:string">)" + client + "</fuck></NS1:Signal>" + kEnvelopeEnd;
}

// Takes the value as raw XML, which lets tests put markup or an entity where the number belongs.
std::string Format(const std::string& value) {
    return R"(<format xsi:type="xsd:int">)" + value + "</format>";
}

// Elements are matched by namespace and local name, so the prefix is free to change or be absent.
// Headers and unknown parameters are skipped, blanks around the number are dropped, and a missing
// or empty client string reads as "".
TEST(SignalRequestReading, AcceptsTheClientsCallUnderAnyPrefix) {
    const struct {
        const char* name;
        std::string body;
        int format;
        std::string client;
    } cases[] = {
        {"client's exact call", Call(Format("2")), 2, "client text"},
        {"chinese build", Call(Format("1"), "a &amp; b"), 1, "a & b"},
        {"blanks around the number", Call(Format(" 1 ")), 1, "client text"},
        {"other prefixes, a header, no client string",
         R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Header><x/></s:Header>)"
         R"(<s:Body><m:Signal xmlns:m="urn:HelloWorld"><format>2</format><extra/></m:Signal>)"
         R"(</s:Body></s:Envelope>)",
         2, ""},
        {"default namespace",
         R"(<Envelope xmlns="http://schemas.xmlsoap.org/soap/envelope/"><Body>)"
         R"(<Signal xmlns="urn:HelloWorld"><format xmlns="">1</format><fuck xmlns=""/></Signal>)"
         R"(</Body></Envelope>)",
         1, ""},
    };
    for (const auto& c : cases) {
        const SignalRequestParse parsed = ParseSignalRequest(c.body);
        // Fatal, because the request's fields are worth comparing just for a call that was read.
        ASSERT_TRUE(parsed.ok) << c.name << ": " << parsed.fault;
        EXPECT_EQ(parsed.request.format, c.format) << c.name;
        EXPECT_EQ(parsed.request.clientText, c.client) << c.name;
    }
}

TEST(SignalRequestReading, RefusesWhatIsNotSuchACall) {
    // Opens the operation for the case that leaves out its format.
    const std::string signalIn = R"(<NS1:Signal xmlns:NS1="urn:HelloWorld">)";
    const struct {
        const char* name;
        std::string body;
        // A part of the fault is enough to tell the cases apart without fixing the XML reader's
        // own wording.
        std::string faultPart;
    } cases[] = {
        {"empty body", "", "Malformed request"},
        {"not XML", "format=2", "Malformed request"},
        {"truncated", Call(Format("2")).substr(0, 300), "Malformed request"},
        {"broken after the call", Call(Format("2")) + "<junk", "Malformed request"},
        {"not an envelope", "<Envelope><Body/></Envelope>", "Not a SOAP 1.1 envelope"},
        {"SOAP 1.2 envelope",
         R"(<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"><e:Body/></e:Envelope>)",
         "Not a SOAP 1.1 envelope"},
        {"no body",
         R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"></e:Envelope>)",
         "Body missing"},
        {"empty body element", kEnvelopeStart + kEnvelopeEnd, "holds no operation"},
        {"wrong operation",
         kEnvelopeStart + R"(<NS1:Adder xmlns:NS1="urn:HelloWorld">)" + Format("2") +
             "</NS1:Adder>" + kEnvelopeEnd,
         "Unknown operation {urn:HelloWorld}Adder"},
        {"wrong namespace",
         kEnvelopeStart + R"(<NS1:Signal xmlns:NS1="urn:Other">)" + Format("2") + "</NS1:Signal>" +
             kEnvelopeEnd,
         "Unknown operation {urn:Other}Signal"},
        {"format missing", kEnvelopeStart + signalIn + "</NS1:Signal>" + kEnvelopeEnd,
         "format missing"},
        {"format 3", Call(Format("3")), "must be 1 or 2, not '3'"},
        {"format 0", Call(Format("0")), "must be 1 or 2"},
        {"format text", Call(Format("two")), "must be 1 or 2, not 'two'"},
        {"format empty", Call(Format("")), "must be 1 or 2"},
        {"format with markup", Call(Format("<b>2</b>")), "Malformed request"},
        {"DTD with an entity",
         R"(<?xml version="1.0"?><!DOCTYPE e [<!ENTITY x "2">]>)" + Call(Format("&x;")).substr(23),
         "DTD is not allowed"},
    };
    // The truncated call ends at character 300, inside the Body start tag. The junk case holds a
    // complete call before the error, so the reader must go through to the end of the text before
    // accepting it. The DTD case must be refused outright: if the entity were expanded, its value
    // 2 would be a valid format.
    for (const auto& c : cases) {
        const SignalRequestParse parsed = ParseSignalRequest(c.body);
        EXPECT_FALSE(parsed.ok) << c.name;
        EXPECT_NE(parsed.fault.find(c.faultPart), std::string::npos)
            << c.name << ": " << parsed.fault;
    }
}

TEST(SignalRequestReading, FaultsQuoteOnlyAShortEscapedExcerpt) {
    const std::string longName(500, 'x');
    // Decoded, the value is a "<" followed by 500 letters, which tests the cut and the escaping in
    // one go.
    const SignalRequestParse parsed = ParseSignalRequest(Call(Format("&lt;" + longName)));
    ASSERT_FALSE(parsed.ok);
    // The value has 501 characters, so staying under 120 proves that it was shortened.
    EXPECT_LT(parsed.fault.size(), 120u);
    const std::string fault = BuildClientFault(parsed.fault);
    // The fault text holds the decoded "<", and building the reply escapes it again. Left as it
    // is, it would break the reply's XML.
    EXPECT_NE(fault.find("not '&lt;xxx"), std::string::npos) << fault;
    EXPECT_NE(fault.find("<faultcode xsi:type=\"xsd:string\">SOAP-ENV:Client</faultcode>"),
              std::string::npos);

    // The XML reader's own message quotes an undeclared prefix; it is cut the same way.
    const SignalRequestParse prefix = ParseSignalRequest("<" + longName + ":Envelope/>");
    ASSERT_FALSE(prefix.ok);
    EXPECT_NE(prefix.fault.find("Malformed request"), std::string::npos) << prefix.fault;
    // The bound is wider because the reader's message surrounds the name, yet 260 is still far
    // below the name's 500 characters.
    EXPECT_LT(prefix.fault.size(), 260u) << prefix.fault;
}

TEST(SignalResponse, CarriesThePayloadEscapedInOneReturnElement) {
    // Holds all three characters that must come out escaped: "&", "<" and ">".
    const std::string reply = BuildSignalResponse("(Symbol=A&B,Time=<x>)");
    EXPECT_EQ(reply.rfind(R"(<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope )", 0), 0u);
    EXPECT_NE(reply.find(R"(xmlns:ns1="urn:HelloWorld")"), std::string::npos);
    EXPECT_NE(reply.find(R"(<ns1:SignalResponse><return xsi:type="xsd:string">)"
                         "(Symbol=A&amp;B,Time=&lt;x&gt;)</return></ns1:SignalResponse>"),
              std::string::npos);
    // The closing tag is 20 characters long, so this also shows that nothing follows it, not even
    // a line break.
    EXPECT_EQ(reply.substr(reply.size() - 20), "</SOAP-ENV:Envelope>");
}

TEST(QuoteTimes, ReadEveryRecordedForm) {
    const std::int64_t base = 1797330615000;  // 2026-12-15 10:30:15 GMT
    const struct {
        const char* text;
        // Milliseconds since 1970 in GMT, or nullopt for text that must be refused.
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"2026-12-15T10:30:15Z", base},
        {"2026-12-15T10:30:15", base},
        {"2026-12-15 10:30:15.250", base + 250},
        {"2026-12-15T18:30:15+08:00", base},
        {"2026-12-15T05:30:15-0500", base},
        {"2026-12-15T10:30", base - 15000},
        {"2026.12.15 10:30:15", base},
        {"1797330615", base},
        {"1797330615.5", base + 500},
        {"2024.02.29 00:00:00", 1709164800000},
        {"2026.02.29 00:00:00", std::nullopt},
        {"2026.13.01 00:00:00", std::nullopt},
        {"2026.12.15 24:00:00", std::nullopt},
        {"2026.12.15T10:30:15", std::nullopt},
        {"2026-12-15", std::nullopt},
        {"15.12.2026 10:30:15", std::nullopt},
        {"timestamp", std::nullopt},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"12abc", std::nullopt},
    };
    for (const auto& c : cases) {
        // A time without a zone counts as GMT. With an offset, 18:30:15+08:00 loses 8 hours and
        // 05:30:15-0500 gains 5, and both give 10:30:15. Missing seconds read as 0, hence 15000 ms
        // before base. 29 February passes in 2024 and fails in 2026, which is no leap year.
        EXPECT_EQ(ParseQuoteTime(c.text), c.ms) << c.text;
    }
}

TEST(ReplayTapes, SkipHeaderAndCountBadLines) {
    const std::string csv =
        "timestamp,symbol,price\r\n"
        "2026-12-15T10:30:00Z,EURUSD,1.08000\r\n"
        "\r\n"
        "2026-12-15T10:30:00Z,USDJPY,150.100\r\n"
        "not a line\r\n"
        "2026-12-15T10:30:01Z,EUR/USD,1.1\r\n"
        "2026-12-15T10:30:01Z,EURUSD,-1\r\n"
        "2026-12-15T10:30:01Z,EURUSD,1.2,extra\r\n"
        "2026-12-15T10:30:02Z,EURUSD,1.08100\r\n";
    // The empty list asks for no particular symbols, so the tape takes those it finds.
    const ReplayTape tape = ReplayTape::Parse(csv, "t.csv", {}, 1.0);
    // The four are the line without fields, the symbol with a slash, the negative price and the
    // line with a fourth field. The header and the blank line are passed over without being
    // counted.
    EXPECT_EQ(tape.SkippedLines(), 4);
    EXPECT_EQ(tape.QuoteCount(), 3u);
    // Symbols keep the order of their first appearance, and the prices below follow the same
    // order.
    EXPECT_EQ(tape.Symbols(), (std::vector<std::string>{"EURUSD", "USDJPY"}));
    // The first quote of each symbol counts: EURUSD starts at 1.08, not at its later 1.081.
    EXPECT_EQ(tape.InitialPrices(), (std::vector<double>{1.08, 150.1}));
}

TEST(ReplayTapes, RefuseFilesWithoutUsableQuotes) {
    const struct {
        const char* name;
        std::string csv;
        // Symbols the tape must contain. One that is missing is enough to refuse the file, even if
        // others are there.
        std::vector<std::string> wanted;
        std::string messagePart;
    } cases[] = {
        {"empty", "", {}, "no usable quote"},
        {"header only", "timestamp,symbol,price\n", {}, "no usable quote"},
        {"wanted symbol absent",
         "1797330615,EURUSD,1.1\n",
         {"EURUSD", "GBPUSD"},
         "no quote for GBPUSD"},
    };
    for (const auto& c : cases) {
        try {
            ReplayTape::Parse(c.csv, "t.csv", c.wanted, 1.0);
            // Reached when nothing was thrown. It records the failure and lets the remaining cases
            // run.
            ADD_FAILURE() << c.name;
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos)
                << c.name << ": " << error.what();
        }
    }
    // A file that can't be opened is reported with the same error type as one without quotes.
    EXPECT_THROW(ReplayTape::Load("/nonexistent/quotes.csv", {}, 1.0), Error);
}

TEST(ReplayTapes, PlayAtSpeedAndKeepTimeAdvancingAcrossTheLoop) {
    ReplayTape tape = ReplayTape::Parse(
        "1797330600,EURUSD,1.0\n1797330610,EURUSD,2.0\n1797330620,EURUSD,3.0\n", "t.csv", {}, 10.0);
    // Advance updates this array in place, so it carries the current prices from one tick to the
    // next.
    std::vector<double> prices = tape.InitialPrices();
    std::vector<std::pair<std::optional<std::int64_t>, double>> seen;
    // The tape stands at 10, 20, 30, 40, 50 and 60 s after the six ticks, and the passes begin at
    // 0, 21 and 42 s. At 30 s the latest quote is the one from 21, at 40 s the one from 31, at 50
    // s the one from 42 and at 60 s the one from 52.
    for (int i = 0; i < 6; ++i) {
        // The time returned is that of the last quote passed, not the tape's position, so steps
        // between results vary: 10, 1, 10, 11 and 10 s.
        const auto time = tape.Advance(1000, prices);  // 10 s of tape per tick
        seen.emplace_back(time, prices[0]);
    }
    using Step = std::pair<std::optional<std::int64_t>, double>;
    // The time of the tape's first quote, in seconds, unlike the milliseconds of ParseQuoteTime.
    const std::int64_t t0 = 1797330600;
    // The tape is 20 s long, so each pass starts 21 s after the previous one. The fifth tick
    // crosses the end of the second pass and shows the first quote of the third.
    EXPECT_EQ(seen, (std::vector<Step>{{t0 + 10, 2.0},
                                       {t0 + 20, 3.0},
                                       {t0 + 21, 1.0},
                                       {t0 + 31, 2.0},
                                       {t0 + 42, 1.0},
                                       {t0 + 52, 2.0}}));
}

TEST(TrendIndicators, FollowTheTrendWithinBounds) {
    const struct {
        const char* name;
        double step;  // relative change per tick
        int sign;
    } cases[] = {{"rising", 1e-4, 1}, {"falling", -1e-4, -1}, {"flat", 0.0, 0}};
    for (const auto& c : cases) {
        TrendIndicator indicator(1.1, 0.0);
        double price = 1.1;
        // Enough updates for a clear trend: at 1e-4 per tick the price climbs from 1.1 to about
        // 1.156, and falls to about 1.046 the other way.
        for (int i = 0; i < 500; ++i) {
            price *= 1 + c.step;
            indicator.Update(price);
        }
        const double signal = indicator.Signal();
        EXPECT_GE(signal, -1.0) << c.name;
        EXPECT_LE(signal, 1.0) << c.name;
        // The two comparisons give 1, 0 or -1, so the flat series must yield exactly 0 and not
        // just a small value.
        EXPECT_EQ((signal > 0) - (signal < 0), c.sign) << c.name << " " << signal;
        // The signal itself is already rounded to four decimals, so the number printed in a record
        // loses nothing.
        EXPECT_EQ(signal, std::round(signal * 10000) / 10000) << c.name;
        // A negative zero equals 0 and passes the sign check above, but could be printed as
        // "-0.0000".
        EXPECT_FALSE(std::signbit(signal) && signal == 0.0) << c.name;
    }
}

// Quotes a fixed series, one price per tick, at a fixed time.
class ScriptedSource : public QuoteSource {
public:
    // symbols and prices are matched by position and must have the same length.
    ScriptedSource(std::vector<std::string> symbols, std::vector<double> prices,
                   std::optional<std::int64_t> time)
        : symbols_(std::move(symbols)), prices_(std::move(prices)), time_(time) {}
    const std::vector<std::string>& Symbols() const override { return symbols_; }
    std::vector<double> InitialPrices() const override { return prices_; }
    // This is 2026.12.15 10:30:00, which is 15 s before the time the tests let the source quote.
    std::int64_t StartTime() const override { return 1797330600; }
    double VolatilityHint(size_t) const override { return 0.0; }
    // Ignores how much time has passed and gives the same prices and time at each call. This
    // leaves it to Market to keep the clock moving.
    std::optional<std::int64_t> Advance(int, std::vector<double>& prices) override {
        prices = prices_;
        return time_;
    }

private:
    std::vector<std::string> symbols_;
    std::vector<double> prices_;
    // nullopt makes this a source that has nothing new to quote.
    std::optional<std::int64_t> time_;
};

TEST(MarketPayload, FormatsRecordsTheClientReads) {
    Market market(
        std::make_unique<ScriptedSource>(std::vector<std::string>{"EURUSD", "USDJPY"},
                                         std::vector<double>{1.084216, 149.5}, 1797330615),
        1000, 0);
    // No tick has run yet, so the time is the source's start, 10:30:00, and not the quoted
    // 10:30:15. The price 1.084216 is rounded to 1.08422, and the yen pair gets three decimals, so
    // 149.5 becomes 149.500.
    EXPECT_EQ(market.Payload(),
              "(Symbol=EURUSD,Signal=0.0000,Price=1.08422,Time=2026.12.15 10:30:00,Digits=5)"
              "(Symbol=USDJPY,Signal=0.0000,Price=149.500,Time=2026.12.15 10:30:00,Digits=3)");
}

TEST(MarketPayload, TimeAdvancesEvenWhenQuotesShareASecond) {
    Market quoted(std::make_unique<ScriptedSource>(std::vector<std::string>{"EURUSD"},
                                                   std::vector<double>{1.1}, 1797330615),
                  1000, 0);
    // The counterpart without quotes shows that it is quotes, not ticks, that move the clock.
    Market silent(std::make_unique<ScriptedSource>(std::vector<std::string>{"EURUSD"},
                                                   std::vector<double>{1.1}, std::nullopt),
                  1000, 0);
    // Every tick quotes 10:30:15: the first moves the clock there, the next ones a second on.
    for (const std::int64_t expected : {1797330615, 1797330616, 1797330617}) {
        // Both markets tick in step, so each pass compares them after the same number of ticks.
        quoted.Tick();
        silent.Tick();
        EXPECT_EQ(quoted.MarketTime(), expected);
        EXPECT_EQ(silent.MarketTime(), 1797330600);  // nothing quoted, nothing moved
    }
}

TEST(MarketPayload, FormatsIndependentOfTheProcessLocale) {
    // Called with a null pointer, setlocale changes nothing and returns the name of the current
    // locale.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied into a string because the next setlocale call may overwrite the text behind the
    // pointer.
    const std::string saved = previous ? previous : "C";
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is not installed";
    // Makes sure that the comma is really in force; otherwise the checks below would prove
    // nothing.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(FormatFixed(-0.125, 4), "-0.1250");
    EXPECT_EQ(FormatFixed(1.084216, 5), "1.08422");
    // The locale belongs to the whole process, so it is put back for the tests that run later.
    std::setlocale(LC_NUMERIC, saved.c_str());
    // Takes seconds since 1970 and prints GMT, whatever the machine's time zone.
    EXPECT_EQ(FormatMarketTime(0), "1970.01.01 00:00:00");
    // The last second of a leap day, where a wrong day count would show as 1 March.
    EXPECT_EQ(FormatMarketTime(1709251199), "2024.02.29 23:59:59");
}

TEST(CommandLine, ReadsEveryOption) {
    // Values may follow as the next argument or after "=", as the two --mirror forms show.
    // Repeating --mirror adds to the list in the order given.
    const ServiceOptions options = ParseServiceOptions({"--listen",
                                                        "127.0.0.1:0",
                                                        "--mirror",
                                                        "http://127.0.0.1:1",
                                                        "--mirror=https://m.test/x",
                                                        "--version",
                                                        "2.11",
                                                        "--installer-dir",
                                                        "/tmp",
                                                        "--symbols",
                                                        "EURUSD,XAUUSD",
                                                        "--seed",
                                                        "42",
                                                        "--replay",
                                                        "q.csv",
                                                        "--speed",
                                                        "60",
                                                        "--tick-ms",
                                                        "50",
                                                        "--threads",
                                                        "8",
                                                        "-v"});
    // Fatal, because the lines below index the first entry.
    ASSERT_EQ(options.listens.size(), 1u);
    EXPECT_EQ(options.listens[0].host, "127.0.0.1");
    // Port 0 is a valid value here; the HTTP tests rely on it to get a free port.
    EXPECT_EQ(options.listens[0].port, 0);
    EXPECT_EQ(options.mirrors,
              (std::vector<std::string>{"http://127.0.0.1:1", "https://m.test/x"}));
    EXPECT_EQ(options.version, "2.11");
    EXPECT_EQ(options.installerDir, "/tmp");
    EXPECT_EQ(options.symbols, (std::vector<std::string>{"EURUSD", "XAUUSD"}));
    EXPECT_EQ(options.seed, 42u);
    EXPECT_EQ(options.replayFile, "q.csv");
    EXPECT_EQ(options.speed, 60.0);
    EXPECT_EQ(options.tickMs, 50);
    EXPECT_EQ(options.threads, 8);
    EXPECT_TRUE(options.verbose);
    // The brackets separate the address's own colons from the one before the port, and they are
    // not part of the stored host.
    EXPECT_EQ(ParseServiceOptions({"--listen", "[::1]:8081"}).listens.at(0).host, "::1");
}

TEST(CommandLine, RefusesBadValuesWithAClearMessage) {
    const struct {
        std::vector<std::string> args;
        // Some cases expect just the option's name, which ties the message to the option without
        // fixing its wording.
        std::string messagePart;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--listen"}, "--listen needs a value"},
        {{"--listen", "8080"}, "not HOST:PORT"},
        {{"--listen", "127.0.0.1:70000"}, "whole number from 0 to 65535"},
        {{"--listen", "a/b:80"}, "not HOST:PORT"},
        {{"--mirror", "ftp://x"}, "not an http:// or https:// URL"},
        {{"--mirror", "http://a\r\nhttp://b"}, "control characters"},
        {{"--version", "2.1.1"}, "not a decimal number"},
        {{"--version", "v2"}, "not a decimal number"},
        {{"--symbols", "EURUSD,EUR/USD"}, "'EUR/USD' is not a symbol"},
        {{"--symbols", "EURUSD,"}, "'' is not a symbol"},
        {{"--symbols", "ABCDEFGHIJKLM"}, "is not a symbol"},
        {{"--symbols", "EURUSD,EURUSD"}, "named twice"},
        {{"--seed", "-1"}, "--seed"},
        {{"--speed", "0"}, "--speed"},
        {{"--speed", "nan"}, "--speed"},
        {{"--tick-ms", "5"}, "from 10 to 60000"},
        {{"--verbose=yes"}, "takes no value"},
    };
    // The line break in a mirror address must be refused because server.txt separates its entries
    // with CRLF, so one address would turn into two. A trailing comma counts as an empty symbol
    // instead of being ignored, and "nan" has to be caught although it parses as a floating-point
    // number.
    for (const auto& c : cases) {
        try {
            ParseServiceOptions(c.args);
            // Reached when the arguments were accepted. Naming the first one is enough, as each
            // case has at least one.
            ADD_FAILURE() << c.args[0];
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos)
                << c.args[0] << ": " << error.what();
        }
    }
}

}  // namespace
}  // namespace orvanel::service
