#include "feed/SoapClient.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QSysInfo>
#include <QXmlStreamReader>
#include <algorithm>
#include <optional>
#include <vector>

#include "Version.h"
#include "base/ControlEscape.h"
#include "base/Error.h"
#include "feed/WebAddress.h"

namespace orvanel {

namespace {

constexpr const char* kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr const char* kSchemaNs = "http://www.w3.org/2001/XMLSchema";
constexpr const char* kInstanceNs = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kClosingTag = "</SOAP-ENV:Envelope>";

QString EscapeText(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&') {
            escaped += QLatin1String("&amp;");
        } else if (c == u'<') {
            escaped += QLatin1String("&lt;");
        } else if (c == u'>') {
            escaped += QLatin1String("&gt;");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

QString EscapeAttribute(const QString& text) {
    QString escaped = EscapeText(text);
    escaped.replace(u'"', QLatin1String("&quot;"));
    return escaped;
}

// A SOAP reply is a handful of levels deep; one nested thousands of levels deep is refused as
// it is read, so the reader's path stays small whatever the mirror sends.
constexpr int kMaxNesting = 256;
// How much of the markup an error quotes (the wrapper without a result, the body without a
// wrapper). The error log keeps less than this anyway; the rest would only cost memory.
constexpr qsizetype kQuotedMarkup = 16 * 1024;

[[noreturn]] void ThrowReadError(const std::string& reason, long long line, std::string_view xml) {
    // The start of the text shows what came back without flooding the error log.
    constexpr size_t kQuoted = 64;
    throw Error(EscapeControls(reason) + "\r\nLine: " + std::to_string(line) + "\r\n" +
                EscapeControls(xml.substr(0, std::min(xml.size(), kQuoted))));
}

[[noreturn]] void ThrowReadError(const std::string& reason, const QXmlStreamReader& reader,
                                 std::string_view xml) {
    ThrowReadError(reason, reader.lineNumber(), xml);
}

[[noreturn]] void ThrowParseError(const QXmlStreamReader& reader, std::string_view xml) {
    ThrowReadError(reader.errorString().toStdString(), reader, xml);
}

// The start tag of the reader's current element, without its closing ">" or "/>".
QString OpenTag(const QXmlStreamReader& reader) {
    QString markup = u'<' + reader.qualifiedName().toString();
    for (const auto& declaration : reader.namespaceDeclarations()) {
        if (declaration.prefix().isEmpty()) {
            markup += QLatin1String(" xmlns=\"");
        } else {
            markup +=
                QLatin1String(" xmlns:") + declaration.prefix().toString() + QLatin1String("=\"");
        }
        markup += EscapeAttribute(declaration.namespaceUri().toString()) + u'"';
    }
    for (const auto& attribute : reader.attributes()) {
        markup += u' ' + attribute.qualifiedName().toString() + QLatin1String("=\"") +
                  EscapeAttribute(attribute.value().toString()) + u'"';
    }
    return markup;
}

// The content of one element as the reader passes through it: its text while it holds only
// text, its markup (text escaped, CDATA sections and child elements written out) from the first
// child that is not text on. Only the one element's content is kept, never a tree.
class ContentCapture {
public:
    // What happens to content past the limit.
    enum class Beyond {
        // Only followed, not kept: a quote for an error message.
        kCut,
        // The read fails: the result itself, which must be whole or nothing.
        kRefuse,
    };
    // limit: the most characters kept.
    ContentCapture(qsizetype limit, Beyond beyond) : limit_(limit), beyond_(beyond) {}

    // The element itself, for a capture that quotes it whole rather than its content.
    void Own(const QXmlStreamReader& reader) {
        SwitchToMarkup();
        Append(OpenTag(reader));
        open_.push_back(reader.qualifiedName().toString());
        pendingOpen_ = true;
    }
    void ChildStart(const QXmlStreamReader& reader) {
        SwitchToMarkup();
        CloseOpenTag();
        Append(OpenTag(reader));
        open_.push_back(reader.qualifiedName().toString());
        pendingOpen_ = true;
    }
    // The end of an element started by Own or ChildStart.
    void ChildEnd() {
        if (pendingOpen_) {
            Append(QStringLiteral("/>"));
            pendingOpen_ = false;
        } else {
            Append(QLatin1String("</") + open_.back() + u'>');
        }
        open_.pop_back();
    }
    void Characters(const QXmlStreamReader& reader) {
        if (reader.isCDATA()) {
            SwitchToMarkup();
            CloseOpenTag();
            Append(u"<![CDATA[");
            Append(reader.text());
            Append(u"]]>");
        } else if (markup_) {
            CloseOpenTag();
            Append(EscapeText(reader.text().toString()));
        } else {
            Append(reader.text());
        }
    }

    bool HasMarkup() const { return markup_; }
    const QString& Content() const { return content_; }
    // The content as markup whatever it holds.
    QString Markup() const { return markup_ ? content_ : EscapeText(content_); }

private:
    void SwitchToMarkup() {
        if (!markup_) {
            content_ = EscapeText(content_);
            markup_ = true;
            if (content_.size() > limit_) {
                // Escaping lengthens the text; what is past the limit goes as any other would.
                const QString escaped = std::move(content_);
                content_.clear();
                Append(escaped);
            }
        }
    }
    void CloseOpenTag() {
        if (pendingOpen_) {
            Append(QStringLiteral(">"));
            pendingOpen_ = false;
        }
    }
    void Append(QStringView text) {
        if (text.size() <= limit_ - content_.size()) {
            content_ += text;
        } else if (beyond_ == Beyond::kRefuse) {
            throw Error("SOAP Response Packet: result of more than " + std::to_string(limit_) +
                        " characters");
        } else {
            content_ += text.left(limit_ - content_.size());
        }
    }

    qsizetype limit_;
    Beyond beyond_;
    QString content_;
    bool markup_ = false;
    bool pendingOpen_ = false;
    // Qualified names of the elements open inside the capture, for their end tags.
    std::vector<QString> open_;
};

bool IsInstanceNamespace(QStringView ns) {
    return ns == QLatin1String(kInstanceNs) ||
           ns == QLatin1String("http://www.w3.org/1999/XMLSchema-instance") ||
           ns == QLatin1String("http://www.w3.org/2000/10/XMLSchema-instance");
}

bool IsNull(const QXmlStreamAttributes& attributes) {
    for (const auto& attribute : attributes) {
        const QString name = attribute.name().toString().toLower();
        if (IsInstanceNamespace(attribute.namespaceUri()) && (name == u"null" || name == u"nil")) {
            const QString value = attribute.value().trimmed().toString().toLower();
            if (value == u"1" || value == u"true") {
                return true;
            }
        }
    }
    return false;
}

size_t Find(std::string_view text, std::string_view needle, size_t from) {
    return text.find(needle, from);
}

size_t Find(QStringView text, std::string_view needle, size_t from) {
    const qsizetype at =
        text.indexOf(QLatin1StringView(needle.data(), static_cast<qsizetype>(needle.size())),
                     static_cast<qsizetype>(from));
    return at < 0 ? std::string_view::npos : static_cast<size_t>(at);
}

bool StartsAt(std::string_view text, size_t at, std::string_view needle) {
    return text.substr(at, needle.size()) == needle;
}

bool StartsAt(QStringView text, size_t at, std::string_view needle) {
    return text.sliced(static_cast<qsizetype>(at))
        .startsWith(QLatin1StringView(needle.data(), static_cast<qsizetype>(needle.size())));
}

// Where text holds its first markup declaration ("<!" opening neither a comment nor a CDATA
// section: a DOCTYPE, or an ENTITY or other declaration of one), outside comments, CDATA
// sections and processing instructions; npos when it holds none. Each of those ends where the
// XML reader ends it, at the first closing delimiter, so the two never disagree on what is
// markup.
template <typename Text>
size_t FindMarkupDeclaration(Text text) {
    constexpr size_t npos = std::string_view::npos;
    for (size_t at = Find(text, "<", 0); at != npos;) {
        size_t end = at + 1;
        if (StartsAt(text, at, "<!--")) {
            end = Find(text, "-->", at + 4);
        } else if (StartsAt(text, at, "<![CDATA[")) {
            end = Find(text, "]]>", at + 9);
        } else if (StartsAt(text, at, "<?")) {
            end = Find(text, "?>", at + 2);
        } else if (StartsAt(text, at, "<!")) {
            return at;
        }
        if (end == npos) {
            // Never closed: the reader fails there, before anything after it.
            return npos;
        }
        at = Find(text, "<", end);
    }
    return npos;
}

template <typename Text>
long long LineAt(Text text, size_t at) {
    long long line = 1;
    for (size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
        }
    }
    return line;
}

// The document as the reader is to take it. UTF-8, nearly every reply, stays the bytes
// themselves; any other encoding is decoded here and the reader is given the text, so the check
// for a DTD sees exactly the characters the reader will. The encoding is found as the reader
// finds it: UTF-16 or UTF-32 from the first bytes, otherwise the XML declaration's, otherwise
// UTF-8. Returns false with the decoded text in decoded, true for UTF-8.
bool IsUtf8Document(std::string_view xml, QString& decoded) {
    const QByteArrayView bytes(xml.data(), static_cast<qsizetype>(xml.size()));
    std::optional<QStringConverter::Encoding> encoding =
        QStringConverter::encodingForData(bytes, u'<');
    if (!encoding || *encoding == QStringConverter::Utf8) {
        // Only the declaration itself is shown to the reader, so it can read no further.
        const size_t start = encoding ? 3 : 0;
        const size_t end = xml.find("?>");
        if (!StartsAt(xml, start, "<?xml") || end == std::string_view::npos) {
            return true;
        }
        QXmlStreamReader declaration(
            QByteArray::fromRawData(xml.data(), static_cast<qsizetype>(end + 2)));
        if (declaration.readNext() != QXmlStreamReader::StartDocument) {
            return true;
        }
        const QByteArray name = declaration.documentEncoding().toLatin1();
        if (name.isEmpty() ||
            QStringConverter::encodingForName(name.constData()) == QStringConverter::Utf8) {
            return true;
        }
        QStringDecoder decoder(name.constData());
        if (!decoder.isValid()) {
            // The reader refuses the declaration before it reads anything after it.
            return true;
        }
        decoded = decoder(bytes);
        if (decoder.hasError()) {
            ThrowReadError("Encountered incorrectly encoded content.", 1, xml);
        }
        return false;
    }
    QStringDecoder decoder(*encoding);
    decoded = decoder(bytes);
    if (decoder.hasError()) {
        ThrowReadError("Encountered incorrectly encoded content.", 1, xml);
    }
    return false;
}

// Reads a whole document token by token, so a fault anywhere (also after the part that
// matters) is a parse error, and hands each element's start and end and each run of text to
// the caller with its depth (the document element is at depth 1). Nothing of the document is
// kept here but the depth.
//
// A document with a DTD is refused before the reader sees it: the reader expands the entities
// a DTD declares, and reads a DTD wherever it stands (after the document element too) before it
// reports one, so a few kilobytes of declarations take gigabytes and minutes.
template <typename OnStart, typename OnEnd, typename OnText>
void StreamDocument(std::string_view xml, OnStart&& onStart, OnEnd&& onEnd, OnText&& onText) {
    QString decoded;
    const bool utf8 = IsUtf8Document(xml, decoded);
    const size_t declaration =
        utf8 ? FindMarkupDeclaration(xml) : FindMarkupDeclaration(QStringView(decoded));
    if (declaration != std::string_view::npos) {
        ThrowReadError("a DTD is not allowed",
                       utf8 ? LineAt(xml, declaration) : LineAt(QStringView(decoded), declaration),
                       xml);
    }
    std::optional<QXmlStreamReader> stream;
    if (utf8) {
        // The reader works on the caller's bytes, which outlive it: a reply is not copied again.
        stream.emplace(QByteArray::fromRawData(xml.data(), static_cast<qsizetype>(xml.size())));
    } else {
        stream.emplace(decoded);
    }
    QXmlStreamReader& reader = *stream;
    int depth = 0;
    bool rootSeen = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (depth >= kMaxNesting) {
                ThrowReadError(
                    "XML elements nested deeper than " + std::to_string(kMaxNesting) + " levels",
                    reader, xml);
            }
            rootSeen = true;
            onStart(reader, ++depth);
        } else if (token == QXmlStreamReader::EndElement) {
            onEnd(reader, depth--);
        } else if (token == QXmlStreamReader::Characters && depth > 0) {
            onText(reader, depth);
        }
    }
    if (reader.hasError() || !rootSeen) {
        ThrowParseError(reader, xml);
    }
}

bool IsResultName(QStringView name) {
    return name.compare(u"result", Qt::CaseInsensitive) == 0 ||
           name.compare(u"return", Qt::CaseInsensitive) == 0;
}

[[noreturn]] void ThrowNoResult(const QString& markup) {
    throw Error("SOAP Response Packet: result element expected, received \"" +
                EscapeControls(markup.toStdString()) + "\"");
}

// Statuses from 300 up, except 500 (which carries a fault), and transport failures are read as
// an empty body.
bool BodyIsParsed(const HttpResponse& response) {
    return response.transportOk && (response.status < 300 || response.status == 500);
}

// The part of a raw reply that CutSoapEnvelope keeps, as a view into it.
std::string_view EnvelopeRange(std::string_view raw) {
    // Positions are 1-based with 0 for "not found", as the service's contract counts them, so a
    // missing closing tag leaves end = 21.
    const size_t declaration = raw.find("<?xml");
    const long long from =
        declaration == std::string_view::npos ? 1 : static_cast<long long>(declaration) + 1;
    const size_t closing = raw.find(kClosingTag);
    const long long end =
        (closing == std::string_view::npos ? 0 : static_cast<long long>(closing) + 1) + 21;
    const long long length = end - from;
    if (length <= 0 || from > static_cast<long long>(raw.size())) {
        return {};
    }
    return raw.substr(static_cast<size_t>(from - 1), static_cast<size_t>(length));
}

}  // namespace

SoapResult ReadSignalReply(const HttpResponse& response) {
    SoapResult result;
    if (response.bodyTooLarge) {
        // Not a reply that failed to parse: there is no reply, and the log should say why.
        result.error = response.error;
        return result;
    }
    try {
        // Read in place: a reply of several megabytes is held once, not once per step.
        result.value = ReadSignalResult(EnvelopeRange(
            BodyIsParsed(response) ? std::string_view(response.body) : std::string_view()));
        result.ok = true;
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    return result;
}

int ClampSoapTimeout(int ms) {
    return std::clamp(ms, 1000, 60000);
}

std::string SoapUserAgent() {
    return std::string("Orvanel/") + kVersionText;
}

std::string DefaultClientString() {
    return std::string("Orvanel ") + kVersionText + " " + QSysInfo::kernelType().toStdString();
}

std::string BuildSignalRequest(int format, std::string_view clientString) {
    const QByteArray value =
        EscapeText(QString::fromLocal8Bit(clientString.data(),
                                          static_cast<qsizetype>(clientString.size())))
            .toUtf8();
    const SoapParameter& formatParameter = kSignalService.parameters[0];
    const SoapParameter& clientParameter = kSignalService.parameters[1];
    std::string xml = "<?xml version=\"1.0\"?>\r\n";
    xml += std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kEnvelopeNs + "\" xmlns:xsd=\"" +
           kSchemaNs + "\" xmlns:xsi=\"" + kInstanceNs + "\" xmlns:SOAP-ENC=\"" + kEncodingNs +
           "\">";
    xml += std::string("<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"") + kEncodingNs + "\">";
    xml += std::string("<NS1:") + kSignalService.operation + " xmlns:NS1=\"" +
           kSignalService.nameSpace + "\">";
    xml += std::string("<") + formatParameter.name + " xsi:type=\"" + formatParameter.xsdType +
           "\">" + std::to_string(format) + "</" + formatParameter.name + ">";
    xml +=
        std::string("<") + clientParameter.name + " xsi:type=\"" + clientParameter.xsdType + "\"";
    if (value.isEmpty()) {
        xml += "/>";
    } else {
        xml += ">" + value.toStdString() + "</" + clientParameter.name + ">";
    }
    xml +=
        std::string("</NS1:") + kSignalService.operation + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return xml;
}

HttpRequest MakeSoapHttpRequest(const std::string& endpoint, std::string body,
                                const SoapTimeouts& timeouts) {
    HttpRequest request;
    request.method = "POST";
    request.url = endpoint;
    request.headers = {{"SOAPAction", std::string("\"") + kSignalService.soapAction + "\""},
                       {"Content-Type", "text/xml"},
                       {"Accept", "text/xml"},
                       {"User-Agent", SoapUserAgent()}};
    request.body = std::move(body);
    request.timeouts.connectMs = ClampSoapTimeout(timeouts.connectMs);
    request.timeouts.sendMs = ClampSoapTimeout(timeouts.sendMs);
    request.timeouts.receiveMs = ClampSoapTimeout(timeouts.receiveMs);
    return request;
}

std::string CutSoapEnvelope(std::string_view raw) {
    return std::string(EnvelopeRange(raw));
}

std::string SoapResponseBody(const HttpResponse& response) {
    return BodyIsParsed(response) ? response.body : std::string();
}

std::string ReadSignalResult(std::string_view xml) {
    // Depths: 1 the envelope, 2 the body, 3 the response wrapper (or the fault), 4 its children.
    QString rootNamespace;
    QString rootName;
    bool bodyFound = false;
    bool inBody = false;
    bool wrapperFound = false;
    bool inWrapper = false;
    bool isFault = false;
    // The body's own text while no wrapper has come, for the error that quotes it.
    ContentCapture bodyText(kQuotedMarkup, ContentCapture::Beyond::kCut);
    // The wrapper as markup, for the error when no result is found in it.
    ContentCapture wrapperQuote(kQuotedMarkup, ContentCapture::Beyond::kCut);
    // The fault: the first "faultstring" child's own text.
    bool faultStringFound = false;
    bool inFaultString = false;
    QString faultString;
    // The wrapper's children: the first one (the result when it is the only one) and the first
    // named "result" or "return" (the result when there are several).
    // Neither holds more characters than a reply may have bytes, whatever the markup does.
    int children = 0;
    ContentCapture first(kSoapReplyLimit, ContentCapture::Beyond::kRefuse);
    bool firstIsNull = false;
    bool firstNamed = false;
    ContentCapture named(kSoapReplyLimit, ContentCapture::Beyond::kRefuse);
    bool namedFound = false;
    bool namedIsNull = false;
    ContentCapture* capture = nullptr;

    StreamDocument(
        xml,
        [&](const QXmlStreamReader& reader, int depth) {
            if (depth == 1) {
                rootNamespace = reader.namespaceUri().toString();
                rootName = reader.name().toString();
                return;
            }
            if (depth == 2) {
                if (!bodyFound && reader.name() == u"Body" &&
                    reader.namespaceUri() == QLatin1String(kEnvelopeNs)) {
                    bodyFound = true;
                    inBody = true;
                }
                return;
            }
            if (!inBody) {
                return;
            }
            if (depth == 3) {
                if (!wrapperFound) {
                    wrapperFound = true;
                    inWrapper = true;
                    isFault = reader.name() == u"Fault";
                    wrapperQuote.Own(reader);
                }
                return;
            }
            if (!inWrapper) {
                return;
            }
            wrapperQuote.ChildStart(reader);
            if (depth == 4) {
                if (isFault) {
                    if (!faultStringFound && reader.name() == u"faultstring") {
                        faultStringFound = true;
                        inFaultString = true;
                    }
                    return;
                }
                ++children;
                const bool isNamed = IsResultName(reader.name());
                if (children == 1) {
                    capture = &first;
                    firstIsNull = IsNull(reader.attributes());
                    firstNamed = isNamed;
                    namedFound = isNamed;
                } else if (isNamed && !namedFound) {
                    capture = &named;
                    namedIsNull = IsNull(reader.attributes());
                    namedFound = true;
                }
                return;
            }
            if (capture != nullptr) {
                capture->ChildStart(reader);
            }
        },
        [&](const QXmlStreamReader&, int depth) {
            if (depth == 2) {
                inBody = false;
                return;
            }
            if (!inWrapper || depth < 3) {
                return;
            }
            wrapperQuote.ChildEnd();
            if (depth == 3) {
                inWrapper = false;
            } else if (depth == 4) {
                capture = nullptr;
                inFaultString = false;
            } else if (capture != nullptr) {
                capture->ChildEnd();
            }
        },
        [&](const QXmlStreamReader& reader, int depth) {
            if (inBody && depth == 2 && !wrapperFound) {
                bodyText.Characters(reader);
            }
            if (!inWrapper || depth < 3) {
                return;
            }
            wrapperQuote.Characters(reader);
            if (depth >= 4 && capture != nullptr) {
                capture->Characters(reader);
            }
            if (depth == 4 && inFaultString && !reader.isCDATA()) {
                faultString += reader.text();
            }
        });

    if (rootNamespace != QLatin1String(kEnvelopeNs) || rootName != u"Envelope") {
        throw Error(std::string("DocumentElement ") + kEnvelopeNs + ":Envelope expected, " +
                    EscapeControls(rootNamespace.toStdString()) + ":" +
                    EscapeControls(rootName.toStdString()) + " found");
    }
    if (!wrapperFound) {
        ThrowNoResult(bodyFound ? bodyText.Markup() : QString());
    }
    if (isFault) {
        throw Error(EscapeControls(faultString.toLocal8Bit().toStdString()));
    }
    const ContentCapture* returned = nullptr;
    bool isNull = false;
    if (children == 1) {
        returned = &first;
        isNull = firstIsNull;
    } else if (firstNamed) {
        returned = &first;
        isNull = firstIsNull;
    } else if (namedFound) {
        returned = &named;
        isNull = namedIsNull;
    }
    if (returned == nullptr) {
        ThrowNoResult(wrapperQuote.Markup());
    }
    if (isNull) {
        return {};
    }
    return returned->Content().toLocal8Bit().toStdString();
}

std::string WsdlServiceLocation(std::string_view wsdl, std::string_view service,
                                std::string_view port) {
    const QString serviceName = QString::fromUtf8(service.data(), service.size());
    const QString portName = QString::fromUtf8(port.data(), port.size());
    // Depths: 1 the definitions, 2 a service, 3 a port, 4 the port's first "address".
    bool inService = false;
    bool inPort = false;
    bool addressSeen = false;
    std::optional<std::string> location;
    StreamDocument(
        wsdl,
        [&](const QXmlStreamReader& reader, int depth) {
            if (depth == 2) {
                inService = reader.name() == u"service" &&
                            reader.attributes().value(QLatin1String("name")) == serviceName;
            } else if (depth == 3 && inService) {
                inPort = reader.name() == u"port" &&
                         reader.attributes().value(QLatin1String("name")) == portName;
                addressSeen = false;
            } else if (depth == 4 && inService && inPort && !addressSeen &&
                       reader.name() == u"address") {
                addressSeen = true;
                if (!location && reader.attributes().hasAttribute(QLatin1String("location"))) {
                    location = reader.attributes()
                                   .value(QLatin1String("location"))
                                   .toString()
                                   .toStdString();
                }
            }
        },
        [&](const QXmlStreamReader&, int depth) {
            if (depth == 2) {
                inService = false;
            } else if (depth == 3) {
                inPort = false;
            }
        },
        [](const QXmlStreamReader&, int) {});
    if (location) {
        return *location;
    }
    throw Error("No address of service '" + std::string(service) + "', port '" + std::string(port) +
                "' in the service description");
}

HelloWorldPortType::HelloWorldPortType(HttpClient& http, bool useWsdl, std::string address)
    : http_(http), useWsdl_(useWsdl), address_(std::move(address)) {}

void HelloWorldPortType::Signal(int format, std::string clientString,
                                std::function<void(SoapResult)> done) {
    HttpClient& http = http_;
    auto post = [&http, body = BuildSignalRequest(format, clientString), timeouts = timeouts_](
                    const std::string& endpoint, std::function<void(SoapResult)> done) {
        http.Send(
            MakeSoapHttpRequest(endpoint, body, timeouts),
            [done = std::move(done)](HttpResponse response) { done(ReadSignalReply(response)); });
    };
    if (!useWsdl_) {
        post(address_, std::move(done));
        return;
    }
    HttpRequest request;
    request.url = address_;
    request.headers = {{"Accept", "text/xml"}, {"User-Agent", SoapUserAgent()}};
    request.timeouts.connectMs = ClampSoapTimeout(timeouts_.connectMs);
    request.timeouts.sendMs = ClampSoapTimeout(timeouts_.sendMs);
    request.timeouts.receiveMs = ClampSoapTimeout(timeouts_.receiveMs);
    // The HTTP client outlives every callback it runs, so the continuation may use it.
    http.Send(std::move(request), [post, done = std::move(done)](HttpResponse response) mutable {
        std::string endpoint;
        try {
            if (!response.transportOk) {
                throw Error(response.error);
            }
            if (response.status < 200 || response.status > 299) {
                throw Error(std::to_string(response.status) + " " +
                            EscapeControls(response.reason));
            }
            endpoint = WsdlServiceLocation(response.body, kSignalService.serviceName,
                                           kSignalService.portName);
            RequireWebAddress(endpoint);
        } catch (const std::exception& error) {
            done(SoapResult{false, {}, error.what()});
            return;
        }
        post(endpoint, std::move(done));
    });
}

std::unique_ptr<HelloWorldPortType> BindSignalService(HttpClient& http, bool useWsdl,
                                                      const std::string& address) {
    std::string bound = address;
    if (bound.empty()) {
        bound = kDefaultSignalEndpoint;
        if (useWsdl) {
            bound += "?wsdl";
        }
    }
    RequireWebAddress(bound);
    return std::make_unique<HelloWorldPortType>(http, useWsdl, std::move(bound));
}

}  // namespace orvanel
