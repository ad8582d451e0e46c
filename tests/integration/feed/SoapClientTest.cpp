#include <gtest/gtest.h>

#include <QObject>

#include "TestServers.h"
#include "Version.h"
#include "base/Error.h"
#include "feed/SoapClient.h"

namespace orvanel {
namespace {

using test::Await;
using test::HttpReply;
using test::RawServer;
using test::SoapReply;

// Declares the xsi prefix because the nil and null attributes in the cases below use it.
const std::string kEnvelopeOpen =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><SOAP-ENV:Body>";
const std::string kEnvelopeClose = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

std::string Envelope(const std::string& body) {
    return "<?xml version=\"1.0\"?>\r\n" + kEnvelopeOpen + body + kEnvelopeClose;
}

// Takes whole faultstring markup and not just its text, so a case can pass none, one or two such
// elements.
std::string Fault(const std::string& faultString) {
    return Envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>" + faultString +
                    "</SOAP-ENV:Fault>");
}

// Fixes the request as a whole, including the line break after the declaration and the order of
// attributes and elements. Later tests build on it by comparing sent bodies with the output of
// BuildSignalRequest.
TEST(SignalRequest, IsTheExactEnvelope) {
    EXPECT_EQ(BuildSignalRequest(2, "Orvanel 2.1 linux"),
              "<?xml version=\"1.0\"?>\r\n"
              "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
              "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
              "<NS1:Signal xmlns:NS1=\"urn:HelloWorld\">"
              "<format xsi:type=\"xsd:int\">2</format>"
              "<fuck xsi:type=\"xsd:string\">Orvanel 2.1 linux</fuck>"
              "</NS1:Signal></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

// In element text only &, < and > are escaped, while both kinds of quote stay as they are. An
// empty client string gives a self-closed element, and the two UTF-8 bytes c3 a9 pass through
// unchanged.
TEST(SignalRequest, EscapesAndEmptiesTheClientString) {
    const struct {
        int format;
        std::string client;
        std::string expected;
    } cases[] = {
        {1, "a&b<c>\"d'",
         "<format xsi:type=\"xsd:int\">1</format>"
         "<fuck xsi:type=\"xsd:string\">a&amp;b&lt;c&gt;\"d'</fuck>"},
        {2, "", "<format xsi:type=\"xsd:int\">2</format><fuck xsi:type=\"xsd:string\"/>"},
        {-7, "\xc3\xa9",
         "<format xsi:type=\"xsd:int\">-7</format>"
         "<fuck xsi:type=\"xsd:string\">\xc3\xa9</fuck>"},
    };
    for (const auto& c : cases) {
        // Searching for the part is enough here, since the envelope around it is fixed by the test
        // above.
        EXPECT_NE(BuildSignalRequest(c.format, c.client).find(c.expected), std::string::npos)
            << c.client;
    }
}

// Positions count from 1, and 0 means not found. With the closing tag at p the kept text ends just
// before p + 21, one character beyond the tag's 20. If the tag comes first, p is 1 and the end is
// 22, which is where the declaration begins, so nothing remains. With 50 characters of junk the
// declaration begins at 51, past the end of 21 that a missing tag gives, and the result is empty
// too.
TEST(ResponseCleanUp, KeepsFromTheDeclarationThroughOneCharacterAfterTheEnvelope) {
    const std::string xml = Envelope("<r/>");
    const std::string html(50, 'h');
    const struct {
        const char* name;
        std::string raw;
        std::string cleaned;
    } cases[] = {
        {"exact", xml, xml},
        {"junk around", html + xml + "\r\n<script>x</script>", xml + "\r"},
        {"script right after", xml + "<script>", xml + "<"},
        {"no declaration", "junk" + kEnvelopeOpen + kEnvelopeClose + "!!",
         "junk" + kEnvelopeOpen + kEnvelopeClose + "!"},
        // Without the exact closing tag the end is 0 + 21: the first 20 characters remain.
        {"other prefix", "<?xml version=\"1.0\"?>\r\n<soap:Envelope/>", "<?xml version=\"1.0\"?"},
        {"junk then other prefix", html + "<?xml version=\"1.0\"?><soap:Envelope/>", ""},
        {"closing tag first", "</SOAP-ENV:Envelope> <?xml version=\"1.0\"?>", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CutSoapEnvelope(c.raw), c.cleaned) << c.name;
    }
}

// A single child of the wrapper is the result whatever its name. Among several, the first one
// named return or result is taken, in any letter case, so one wins over two. A nil or null
// attribute set to true or 1 empties the value even if the element holds text, while false leaves
// it alone.
TEST(SignalResult, ReadsTheReturnElement) {
    const struct {
        const char* name;
        std::string xml;
        // Text alone is decoded, so a &amp; b becomes a & b. Once the element holds CDATA or child
        // elements, its inner markup is expected instead, with entities still escaped: a&lt; stays
        // a&lt;. That markup is written anew from the parsed reply, which turns <b></b> into <b/>.
        // The Latin-1 byte e9 comes out as the UTF-8 bytes c3 a9.
        std::string value;
    } cases[] = {
        {"plain", Envelope("<ns1:R xmlns:ns1=\"urn:HelloWorld\"><return>EURUSD</return></ns1:R>"),
         "EURUSD"},
        {"entity", Envelope("<R><return>a &amp; b</return></R>"), "a & b"},
        {"character references", Envelope("<R><return>&#65;&#x42;</return></R>"), "AB"},
        {"empty", Envelope("<R><return/></R>"), ""},
        {"nil", Envelope("<R><return xsi:nil=\"true\">x</return></R>"), ""},
        {"NULL any case", Envelope("<R><return xsi:NULL=\"TRUE\">x</return></R>"), ""},
        {"null one", Envelope("<R><return xsi:null=\"1\">x</return></R>"), ""},
        {"nil false", Envelope("<R><return xsi:nil=\"false\">x</return></R>"), "x"},
        {"named among several",
         Envelope("<R><extra>1</extra><Result>pick</Result><more>2</more></R>"), "pick"},
        {"CDATA as markup", Envelope("<R><return><![CDATA[a<b]]></return></R>"), "<![CDATA[a<b]]>"},
        {"mixed as markup", Envelope("<R><return>a<i>b</i></return></R>"), "a<i>b</i>"},
        {"Latin-1 document",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + kEnvelopeOpen +
             "<R><return>caf\xe9</return></R>" + kEnvelopeClose,
         "caf\xc3\xa9"},
        {"any wrapper name", Envelope("<Whatever><x>1</x></Whatever>"), "1"},
        {"named first among several", Envelope("<R><RETURN>first</RETURN><x>2</x></R>"), "first"},
        {"first named wins", Envelope("<R><x/><return>one</return><result>two</result></R>"),
         "one"},
        {"markup of nested elements",
         Envelope("<R><return>a<p:i xmlns:p=\"urn:p\" k=\"&quot;\"><b/>c&amp;</p:i></return></R>"),
         "a<p:i xmlns:p=\"urn:p\" k=\"&quot;\"><b/>c&amp;</p:i>"},
        {"text around a child element", Envelope("<R><return>x<b></b>y</return></R>"), "x<b/>y"},
        {"CDATA after text", Envelope("<R><return>a&lt;<![CDATA[<z>]]></return></R>"),
         "a&lt;<![CDATA[<z>]]>"},
        {"a second body is not read",
         Envelope("<R><return>1</return></R></SOAP-ENV:Body><SOAP-ENV:Body><R><return>2</return>"
                  "</R>"),
         "1"},
        // A reply of very many empty elements is read without a tree of them.
        {"wide wrapper",
         Envelope("<R>" +
                  [] {
                      std::string wide;
                      // 200000 elements of four bytes make 800000 bytes, well under the 8 MiB
                      // reply limit, so a reply this wide can really arrive.
                      for (int i = 0; i < 200000; ++i) {
                          wide += "<a/>";
                      }
                      return wide;
                  }() +
                  "<return>EURUSD</return></R>"),
         "EURUSD"},
    };
    for (const auto& c : cases) {
        // Catching inside the loop reports the failing case by name and lets the remaining cases
        // run.
        try {
            EXPECT_EQ(ReadSignalResult(c.xml), c.value) << c.name;
        } catch (const Error& error) {
            ADD_FAILURE() << c.name << ": " << error.what();
        }
    }
}

// A fault gives the text of its first faultstring, and an empty message if it has none. Only the
// element's own text counts: x<i>y</i>z with CDATA w behind it gives xz. A wrong root is named as
// namespace, colon and name, so html without a namespace appears as :html. CR and LF are escaped
// in the message while a tab stays.
TEST(SignalResult, ReportsFaultsAndMalformedReplies) {
    const struct {
        const char* name;
        std::string xml;
        std::string message;
    } cases[] = {
        {"fault", Fault("<faultstring>Server exploded</faultstring>"), "Server exploded"},
        {"fault without string", Fault(""), ""},
        {"SOAP 1.2 envelope",
         "<?xml version=\"1.0\"?><env:Envelope "
         "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body/></env:Envelope>",
         "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, "
         "http://www.w3.org/2003/05/soap-envelope:Envelope found"},
        {"no namespace", "<html><body/></html>",
         "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, :html "
         "found"},
        {"no result among several", Envelope("<R a=\"1\"><x>1</x><y/></R>"),
         "SOAP Response Packet: result element expected, received \"<R a=\"1\"><x>1</x><y/></R>\""},
        {"no result at all", Envelope("<R/>"),
         "SOAP Response Packet: result element expected, received \"<R/>\""},
        {"no wrapper, text in the body", Envelope("a&amp;b<![CDATA[<c>]]>"),
         "SOAP Response Packet: result element expected, received \"a&amp;b<![CDATA[<c>]]>\""},
        // The mirror's line breaks in a fault string would start lines of their own in the log.
        {"fault string with line breaks", Fault("<faultstring>a&#10;b&#13;c\td</faultstring>"),
         "a\\x0Ab\\x0Dc\td"},
        {"first faultstring, own text only",
         Fault("<faultstring>x<i>y</i>z<![CDATA[w]]></faultstring><faultstring>2</faultstring>"),
         "xz"},
    };
    for (const auto& c : cases) {
        try {
            ReadSignalResult(c.xml);
            // Reached only if nothing was thrown; it records the failure and the loop goes on.
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        }
    }
}

TEST(SignalResult, ParseErrorNamesReasonLineAndStartOfText) {
    const std::string longJunk = "<?xml version=\"1.0\"?>\r\n<a>" + std::string(100, 'x');
    // The quoted start is the mirror's text: its line breaks are escaped, the message's own stay.
    const auto quoted = [](const std::string& text) {
        // The cut comes before the escaping, so 64 counts characters of the reply itself. For
        // longJunk these are the 21 of the declaration, CR and LF, the three of <a> and 38 of the
        // 100 x. Escaping then makes eight characters out of CR and LF.
        std::string start = text.substr(0, 64);
        const size_t at = start.find("\r\n");
        // One replacement is enough because the texts used here have a single line break within
        // their first 64 characters. The cut declaration has none and is returned as it is.
        return at == std::string::npos ? start : start.replace(at, 2, "\\x0D\\x0A");
    };
    // The trailing markup case can expect the start of Envelope with an empty body, since the
    // first 64 characters end inside the opening envelope tag, before the bodies differ.
    const struct {
        const char* name;
        std::string xml;
        std::string lineAndStart;
    } cases[] = {
        {"empty", "", "\r\nLine: 1\r\n"},
        {"cut", "<?xml version=\"1.0\"?", "\r\nLine: 1\r\n<?xml version=\"1.0\"?"},
        {"trailing markup", Envelope("<R><return>1</return></R>") + "<",
         "\r\nLine: 2\r\n" + quoted(Envelope(""))},
        {"long text quoted in part", longJunk, "\r\nLine: 2\r\n" + quoted(longJunk)},
    };
    for (const auto& c : cases) {
        try {
            ReadSignalResult(c.xml);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const Error& error) {
            const std::string message = error.what();
            // The wording of the reason belongs to the XML parser, so the comparison begins at the
            // line break before Line.
            const size_t line = message.find("\r\nLine: ");
            // Has to leave the test on a miss, because substr(npos) below would throw
            // std::out_of_range.
            ASSERT_NE(line, std::string::npos) << c.name << ": " << message;
            EXPECT_GT(line, 0u) << c.name << ": the parser's reason comes first";
            EXPECT_EQ(message.substr(line), c.lineAndStart) << c.name;
        }
    }
}

// Elements nested depth levels deep, as a hostile mirror might wrap them.
std::string Nest(int depth, const std::string& inner = "x") {
    // Nest(2) gives <a><a>x</a></a>. The opening half takes three bytes a level, so the never
    // closed case can cut Nest(100000) at 300000 and keep the opening tags alone.
    std::string open;
    std::string close;
    for (int i = 0; i < depth; ++i) {
        open += "<a>";
        close += "</a>";
    }
    return open + inner + close;
}

TEST(SignalResult, QuotesOnlyTheStartOfAWideWrapperWithoutResult) {
    std::string wide;
    for (int i = 0; i < 200000; ++i) {
        wide += "<a/>";
    }
    // The message must begin with the wrapper's own markup but stay under 20000 bytes, although
    // the wrapper holds more than 800000. The exact length of the quote is left open.
    try {
        ReadSignalResult(Envelope("<R>" + wide + "</R>"));
        ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
        const std::string message = error.what();
        EXPECT_EQ(
            message.rfind("SOAP Response Packet: result element expected, received \"<R><a/>", 0),
            0u);
        EXPECT_LT(message.size(), 20000u);
    }
}

TEST(SignalResult, RefusesRepliesNestedTooDeepWithoutCrashing) {
    // Envelope, Body, wrapper and return are four levels; 252 more reach the limit of 256.
    const struct {
        const char* name;
        std::string xml;
        bool accepted;
    } cases[] = {
        {"inside the return, at the limit", Envelope("<R><return>" + Nest(252) + "</return></R>"),
         true},
        {"inside the return, one over", Envelope("<R><return>" + Nest(253) + "</return></R>"),
         false},
        // These overflowed the stack while the reply was quoted or freed.
        {"inside the return, 10000", Envelope("<R><return>" + Nest(10000) + "</return></R>"),
         false},
        {"in a header, 400000",
         "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Header>" +
             Nest(400000) +
             "</SOAP-ENV:Header><SOAP-ENV:Body><R><return>x</return></R></SOAP-ENV:Body>"
             "</SOAP-ENV:Envelope>",
         false},
        {"never closed, 100000", Envelope("<R><return>" + Nest(100000).substr(0, 300000)), false},
    };
    // The header case shows that the limit covers the whole reply: its result element is plain and
    // shallow, yet the reply is refused for the nesting in front of it.
    for (const auto& c : cases) {
        try {
            const std::string value = ReadSignalResult(c.xml);
            EXPECT_TRUE(c.accepted) << c.name << " was accepted";
            // An accepted value is the nested markup itself, so it begins with the first opening
            // tag.
            EXPECT_EQ(value.substr(0, 3), "<a>") << c.name;
        } catch (const Error& error) {
            EXPECT_FALSE(c.accepted) << c.name << ": " << error.what();
        }
    }
    // Runs the 10000 case again for its message. The loop above already demands that this depth
    // throws, so there is no failure branch here.
    try {
        ReadSignalResult(Envelope("<R><return>" + Nest(10000) + "</return></R>"));
    } catch (const Error& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("XML elements nested deeper than 256 levels\r\nLine: 2\r\n", 0), 0u)
            << message;
    }
    // The service description is read the same way.
    EXPECT_THROW(WsdlServiceLocation("<definitions>" + Nest(10000) + "</definitions>", "HelloWorld",
                                     "HelloWorldPort"),
                 Error);
}

// A DTD may declare entities that expand a reply of kilobytes into gigabytes, and the reader
// expands them wherever the DTD stands; no reply may carry one.
TEST(SignalResult, RefusesADocumentWithADtdWhereverItStands) {
    const std::string entity =
        "<!DOCTYPE SOAP-ENV:Envelope [<!ENTITY e \"" + std::string(4000, 'x') + "\">]>";
    std::string uses;
    for (int i = 0; i < 100; ++i) {
        uses += "&e;";
    }
    // Parameter entities expand while the DTD itself is read, before the reader says it saw one.
    std::string parameters =
        "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY e '" + std::string(4000, 'x') + "'>\">";
    for (int i = 0; i < 2000; ++i) {
        parameters += "%p;";
    }
    parameters += "]>";
    const std::string returned = "<R><return>EURUSD&e;</return></R>";
    // The same document in UTF-16 (little-endian, with its byte-order mark).
    const auto utf16 = [](const std::string& text) {
        const QString wide = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        std::string bytes = "\xff\xfe";
        for (const QChar c : wide) {
            bytes += static_cast<char>(c.unicode() & 0xff);
            bytes += static_cast<char>(c.unicode() >> 8);
        }
        return bytes;
    };
    const struct {
        const char* name;
        std::string xml;
        long long line;
    } cases[] = {
        {"internal entity",
         "<?xml version=\"1.0\"?>\r\n" + entity + kEnvelopeOpen + "<R><return>" + uses +
             "</return></R>" + kEnvelopeClose,
         2},
        {"parameter entities",
         "<?xml version=\"1.0\"?>\r\n" + parameters + kEnvelopeOpen + returned + kEnvelopeClose, 2},
        {"no declaration before it", entity + kEnvelopeOpen + returned + kEnvelopeClose, 1},
        {"after a comment and a processing instruction",
         "<?xml version=\"1.0\"?>\r\n<!-- a -->\r\n<?pi x?>" + entity +
             Envelope(returned).substr(23),
         3},
        {"after the document element", Envelope(returned) + "\r\n" + parameters, 3},
        {"inside the return element", Envelope("<R><return>" + parameters + "</return></R>"), 2},
        {"an entity declared without a DOCTYPE",
         Envelope("<R><!ENTITY e \"x\"><return>a</return></R>"), 2},
        {"in a Latin-1 document",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + entity + kEnvelopeOpen + returned +
             kEnvelopeClose,
         2},
        {"in a UTF-16 document",
         utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + entity + kEnvelopeOpen + returned +
               kEnvelopeClose),
         2},
    };
    for (const auto& c : cases) {
        try {
            ReadSignalResult(c.xml);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const Error& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind(
                          "a DTD is not allowed\r\nLine: " + std::to_string(c.line) + "\r\n", 0),
                      0u)
                << c.name << ": " << message.substr(0, 200);
        }
    }
    // The service description is read the same way.
    EXPECT_THROW(WsdlServiceLocation("<?xml version=\"1.0\"?>" + parameters +
                                         "<definitions><service name=\"HelloWorld\"><port "
                                         "name=\"HelloWorldPort\"><address location=\"http://"
                                         "127.0.0.1/&e;\"/></port></service></definitions>",
                                     "HelloWorld", "HelloWorldPort"),
                 Error);

    // What only looks like one, in a comment, a CDATA section or a processing instruction, is
    // no DTD.
    const struct {
        const char* name;
        std::string xml;
        std::string value;
    } lookalikes[] = {
        {"comment",
         "<?xml version=\"1.0\"?>\r\n<!-- <!DOCTYPE x> -->" + kEnvelopeOpen +
             "<R><return>a</return></R>" + kEnvelopeClose,
         "a"},
        {"CDATA", Envelope("<R><return><![CDATA[<!DOCTYPE x [<!ENTITY e 'y'>]>]]></return></R>"),
         "<![CDATA[<!DOCTYPE x [<!ENTITY e 'y'>]>]]>"},
        {"processing instruction", Envelope("<R><?pi <!DOCTYPE x>?><return>b</return></R>"), "b"},
        {"escaped text", Envelope("<R><return>&lt;!DOCTYPE x&gt;</return></R>"), "<!DOCTYPE x>"},
        {"UTF-16 without one",
         utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + kEnvelopeOpen +
               "<R><return>caf\xc3\xa9</return></R>" + kEnvelopeClose),
         "caf\xc3\xa9"},
    };
    for (const auto& c : lookalikes) {
        try {
            EXPECT_EQ(ReadSignalResult(c.xml), c.value) << c.name;
        } catch (const Error& error) {
            ADD_FAILURE() << c.name << ": " << error.what();
        }
    }
}

// The result never holds more characters than a reply may have bytes, whatever the input does:
// one over is refused whole, never cut.
TEST(SignalResult, ResultIsBoundByTheReplyLimit) {
    const std::string atLimit(kSoapReplyLimit, 'x');
    EXPECT_EQ(ReadSignalResult(Envelope("<R><return>" + atLimit + "</return></R>")).size(),
              kSoapReplyLimit);
    std::string escapes = "<b/>";
    for (size_t i = 0; i < kSoapReplyLimit / 4; ++i) {
        escapes += "&amp;";
    }
    const struct {
        const char* name;
        std::string inside;
    } over[] = {
        {"text", atLimit + "y"},
        // As markup each "&amp;" read is written out again: five characters for one.
        {"markup", escapes},
    };
    for (const auto& c : over) {
        try {
            ReadSignalResult(Envelope("<R><return>" + c.inside + "</return></R>"));
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), "SOAP Response Packet: result of more than " +
                                                     std::to_string(kSoapReplyLimit) +
                                                     " characters")
                << c.name;
        }
    }
}

// An empty address selects the default endpoint, with ?wsdl added in WSDL mode. The scheme is
// accepted in any letter case and the address is kept as written. Other schemes, a bare path and a
// host without a scheme throw while binding, before anything is sent.
TEST(BindSignalService, AcceptsOnlyWebAddresses) {
    QObject context;
    HttpClient http(&context);
    EXPECT_EQ(BindSignalService(http, false, "")->Address(), kDefaultSignalEndpoint);
    EXPECT_EQ(BindSignalService(http, true, "")->Address(),
              std::string(kDefaultSignalEndpoint) + "?wsdl");
    EXPECT_EQ(BindSignalService(http, false, "HTTPS://mirror/x")->Address(), "HTTPS://mirror/x");
    for (const std::string bad : {"ftp://127.0.0.1/x", "file:///etc/passwd",
                                  "/webservice/server.php", "127.0.0.1:80/webservice/server.php"}) {
        EXPECT_THROW(BindSignalService(http, false, bad), Error) << bad;
    }
}

// The values stand for connect, send and receive in that order. 0 is raised to 1000 and 999999
// lowered to 60000, while 15000 lies in between and passes unchanged.
TEST(SoapHttpRequest, ClampsTheTimeouts) {
    const HttpRequest request =
        MakeSoapHttpRequest("http://127.0.0.1/", "body", SoapTimeouts{0, 15000, 999999});
    EXPECT_EQ(request.timeouts.connectMs, 1000);
    EXPECT_EQ(request.timeouts.sendMs, 15000);
    EXPECT_EQ(request.timeouts.receiveMs, 60000);
}

class SoapCall : public ::testing::Test {
protected:
    // Binding happens before the wait, so an address that BindSignalService refuses throws out of
    // this function; a failure after that comes back as a result.
    std::optional<SoapResult> Call(const std::string& address, bool useWsdl = false) {
        auto proxy = BindSignalService(http, useWsdl, address);
        return Await<SoapResult>([&](auto done) {
            // The callback is Await's own done, so the reply can be delivered although the proxy
            // is released before it arrives.
            proxy->Signal(2, "client", done);
            // Released right after the call, as the poll does; the call goes on.
            proxy.reset();
        });
    }

    RawServer server;
    // Built before http and destroyed after it, since the client hands its results over through
    // this object.
    QObject context;
    HttpClient http{&context};
};

TEST_F(SoapCall, PostsExactlyTheRequestAndReadsTheReply) {
    server.SetResponse(HttpReply("200 OK", SoapReply("payload")));

    const auto result = Call(server.Url("/webservice/server.php"));

    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->ok) << result->error;
    EXPECT_EQ(result->value, "payload");
    // Uses the same format and client string as Call, so the comparison below covers the body as
    // well as its Content-Length, which counts bytes.
    const std::string body = BuildSignalRequest(2, "client");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0],
              "POST /webservice/server.php HTTP/1.1\r\n"
              "Host: 127.0.0.1:" +
                  std::to_string(server.Port()) +
                  "\r\n"
                  "SOAPAction: \"urn:HelloWorld#Adder\"\r\n"
                  "Content-Type: text/xml\r\n"
                  "Accept: text/xml\r\n"
                  "User-Agent: Orvanel/" +
                  kVersionText +
                  "\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
}

// A 500 keeps its body, so the fault inside it can be read. A 404 or 302 leaves an empty body,
// which then fails in the parser even though the server sent a good envelope.
TEST_F(SoapCall, ReadsWhatTheStatusLeavesOfTheBody) {
    const std::string html(50, 'h');
    const struct {
        const char* name;
        std::string reply;
        bool ok;
        // The value if ok is true, otherwise the error, both compared in full. An empty text on a
        // failing case asks just for a parse error, recognised by its Line part.
        std::string valueOrErrorStart;
    } cases[] = {
        {"fault on 500",
         HttpReply("500 Internal Server Error", Fault("<faultstring>Bad client</faultstring>")),
         false, "Bad client"},
        {"junk around", HttpReply("200 OK", html + SoapReply("ok") + "\r\n<script>x</script>"),
         true, "ok"},
        {"escaped", HttpReply("200 OK", SoapReply("a & b")), true, "a & b"},
        // A good envelope behind a failing status is never read.
        {"404 empties the body", HttpReply("404 Not Found", SoapReply("ok")), false, ""},
        {"302 empties the body", HttpReply("302 Found", SoapReply("ok"), "Location: /x\r\n"), false,
         ""},
        {"other prefix",
         HttpReply("200 OK",
                   "<?xml version=\"1.0\"?>\r\n<soap:Envelope "
                   "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                   "<R><return>x</return></R></soap:Body></soap:Envelope>"),
         false, ""},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
             [] {
                 // The envelope goes out as one chunk: its length in hex, the text, then the chunk
                 // of size 0 that ends the body. The size must be taken from the finished text, or
                 // the client would cut or misread the reply.
                 const std::string xml = SoapReply("chunks");
                 char size[16];
                 std::snprintf(size, sizeof size, "%zx", xml.size());
                 return std::string(size) + "\r\n" + xml + "\r\n0\r\n\r\n";
             }(),
         true, "chunks"},
    };
    for (const auto& c : cases) {
        RawServer one;
        one.SetResponse(c.reply);
        const auto result = Call(one.Url("/webservice/server.php"));
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(result->ok, c.ok) << c.name << ": " << result->error;
        if (c.ok) {
            EXPECT_EQ(result->value, c.valueOrErrorStart) << c.name;
        } else if (!c.valueOrErrorStart.empty()) {
            EXPECT_EQ(result->error, c.valueOrErrorStart) << c.name;
        } else {
            // The reason in front of the line number comes from the parser, so only the form of
            // the message is checked.
            EXPECT_NE(result->error.find("\r\nLine: "), std::string::npos)
                << c.name << ": " << result->error;
        }
    }
}

TEST_F(SoapCall, ReplyOver8MiBIsRefusedWithItsOwnError) {
    // A valid envelope just under the limit is read; one over it is not read at all, whether
    // its length is announced or only found while it arrives.
    const std::string shell = SoapReply("");
    // shell.size() is the length of a reply with an empty payload. Filling the rest with p, which
    // needs no escaping and so adds one byte per letter, makes this reply exactly kSoapReplyLimit
    // bytes long.
    const std::string underLimit = SoapReply(std::string(kSoapReplyLimit - shell.size(), 'p'));
    const std::string overLimit = SoapReply(std::string(9 * 1024 * 1024, 'p'));
    const struct {
        const char* name;
        std::string reply;
        bool ok;
    } cases[] = {
        {"at the limit", HttpReply("200 OK", underLimit), true},
        {"9 MiB announced", HttpReply("200 OK", overLimit), false},
        {"9 MiB until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + overLimit, false},
    };
    for (const auto& c : cases) {
        RawServer one;
        one.SetResponse(c.reply);
        const auto result = Call(one.Url("/webservice/server.php"));
        ASSERT_TRUE(result.has_value()) << c.name;
        // Only the first 200 characters of an error are printed, so a message that quoted the
        // reply could not flood the test output.
        EXPECT_EQ(result->ok, c.ok) << c.name << ": " << result->error.substr(0, 200);
        if (c.ok) {
            // Comparing lengths keeps a mismatch from printing a payload of about 8 MiB.
            EXPECT_EQ(result->value.size(), kSoapReplyLimit - shell.size()) << c.name;
        } else {
            EXPECT_EQ(result->error, "Reply larger than 8 MiB") << c.name;
        }
    }
}

TEST_F(SoapCall, TransportFailureIsTheParseErrorOfAnEmptyBody) {
    const auto result =
        Call("http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/webservice/server.php");
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->error.substr(result->error.find("\r\nLine: ")), "\r\nLine: 1\r\n");
}

TEST_F(SoapCall, WsdlModeCallsTheDescribedPort) {
    test::MirrorServer mirror;
    mirror.SetSoapHandler([](const std::string&) {
        return test::MirrorReply{200, SoapReply("via wsdl")};
    });
    // The first service has the right port name under the wrong service name, and its address
    // points to another port. Choosing by port name alone would call that address, so both names
    // have to match.
    const auto wsdl = [&](const std::string& location) {
        return "<?xml version=\"1.0\"?><definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\" "
               "xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\">"
               "<service name=\"Other\"><port name=\"HelloWorldPort\"><soap:address "
               "location=\"http://127.0.0.1:1/wrong\"/></port></service>"
               "<service name=\"HelloWorld\"><port name=\"HelloWorldPort\" binding=\"b\">"
               "<soap:address location=\"" +
               location + "\"/></port></service></definitions>";
    };
    mirror.SetGet("/good.wsdl", {200, wsdl(mirror.Base() + "/webservice/server.php")});
    mirror.SetGet("/file.wsdl", {200, wsdl("file:///etc/passwd")});

    // This takes two requests: a GET for the description, then the SOAP call to the location found
    // in it.
    const auto good = Call(mirror.Base() + "/good.wsdl", true);
    ASSERT_TRUE(good.has_value());
    EXPECT_TRUE(good->ok) << good->error;
    EXPECT_EQ(good->value, "via wsdl");

    const auto bad = Call(mirror.Base() + "/file.wsdl", true);
    ASSERT_TRUE(bad.has_value());
    EXPECT_FALSE(bad->ok);
    // An address from a description must be http or https just as a bound one must. It is found
    // only after the call has started, so it comes back as an error result and not as an
    // exception.
    EXPECT_EQ(bad->error, "'file:///etc/passwd' is not an http or https address");

    const auto missing = Call(mirror.Base() + "/missing.wsdl", true);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->ok);
    // Just the good description led to a SOAP call; the file address and the missing description
    // ended before one was made.
    EXPECT_EQ(mirror.SoapCalls(), 1);
}

}  // namespace
}  // namespace orvanel
