#include "feed/SoapClient.h"

#include <QByteArray>
#include <QString>
#include <QSysInfo>
#include <QXmlStreamReader>
#include <algorithm>

#include "Version.h"
#include "feed/WebAddress.h"
#include "signal/Error.h"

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

// Just enough of a document tree to pick the result and to quote an element's markup.
struct XmlNode {
    enum class Kind { Element, Text, CData };
    Kind kind = Kind::Element;
    QString nameSpace;
    QString name;
    QString qualifiedName;
    QString text;
    QXmlStreamAttributes attributes;
    QXmlStreamNamespaceDeclarations declarations;
    std::vector<std::unique_ptr<XmlNode>> children;

    std::vector<const XmlNode*> Elements() const {
        std::vector<const XmlNode*> elements;
        for (const auto& child : children) {
            if (child->kind == Kind::Element) {
                elements.push_back(child.get());
            }
        }
        return elements;
    }

    const XmlNode* FirstElement(QStringView localName = {}) const {
        for (const auto& child : children) {
            if (child->kind == Kind::Element && (localName.isEmpty() || child->name == localName)) {
                return child.get();
            }
        }
        return nullptr;
    }

    bool HasMarkupContent() const {
        return std::any_of(children.begin(), children.end(),
                           [](const auto& child) { return child->kind != Kind::Text; });
    }

    QString Text() const {
        QString text;
        for (const auto& child : children) {
            if (child->kind == Kind::Text) {
                text += child->text;
            }
        }
        return text;
    }

    QString InnerMarkup() const {
        QString markup;
        for (const auto& child : children) {
            markup += child->Markup();
        }
        return markup;
    }

    QString Markup() const {
        switch (kind) {
            case Kind::Text:
                return EscapeText(text);
            case Kind::CData:
                return QLatin1String("<![CDATA[") + text + QLatin1String("]]>");
            case Kind::Element:
                break;
        }
        QString markup = u'<' + qualifiedName;
        for (const auto& declaration : declarations) {
            if (declaration.prefix().isEmpty()) {
                markup += QLatin1String(" xmlns=\"");
            } else {
                markup += QLatin1String(" xmlns:") + declaration.prefix().toString() +
                          QLatin1String("=\"");
            }
            markup += EscapeAttribute(declaration.namespaceUri().toString()) + u'"';
        }
        for (const auto& attribute : attributes) {
            markup += u' ' + attribute.qualifiedName().toString() + QLatin1String("=\"") +
                      EscapeAttribute(attribute.value().toString()) + u'"';
        }
        if (children.empty()) {
            return markup + QLatin1String("/>");
        }
        return markup + u'>' + InnerMarkup() + QLatin1String("</") + qualifiedName + u'>';
    }
};

// A SOAP reply is a handful of levels deep. The tree below is built, quoted and freed
// recursively, so a reply nested thousands of levels deep would overflow the stack; such a reply
// is refused while it is read, before any deep tree exists.
constexpr int kMaxNesting = 256;

[[noreturn]] void ThrowReadError(const std::string& reason, const QXmlStreamReader& reader,
                                 std::string_view xml) {
    // The start of the text shows what came back without flooding the error log.
    constexpr size_t kQuoted = 64;
    throw Error(reason + "\r\nLine: " + std::to_string(reader.lineNumber()) + "\r\n" +
                std::string(xml.substr(0, std::min(xml.size(), kQuoted))));
}

[[noreturn]] void ThrowParseError(const QXmlStreamReader& reader, std::string_view xml) {
    ThrowReadError(reader.errorString().toStdString(), reader, xml);
}

// Parses the whole document, so a fault anywhere (also after the envelope) is a parse error.
std::unique_ptr<XmlNode> ParseDocument(std::string_view xml) {
    // The reader works on the caller's bytes, which outlive it: a reply is not copied again.
    QXmlStreamReader reader(
        QByteArray::fromRawData(xml.data(), static_cast<qsizetype>(xml.size())));
    std::unique_ptr<XmlNode> root;
    std::vector<XmlNode*> open;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (open.size() >= static_cast<size_t>(kMaxNesting)) {
                ThrowReadError(
                    "XML elements nested deeper than " + std::to_string(kMaxNesting) + " levels",
                    reader, xml);
            }
            auto node = std::make_unique<XmlNode>();
            node->nameSpace = reader.namespaceUri().toString();
            node->name = reader.name().toString();
            node->qualifiedName = reader.qualifiedName().toString();
            node->attributes = reader.attributes();
            node->declarations = reader.namespaceDeclarations();
            XmlNode* raw = node.get();
            if (open.empty()) {
                root = std::move(node);
            } else {
                open.back()->children.push_back(std::move(node));
            }
            open.push_back(raw);
        } else if (token == QXmlStreamReader::EndElement) {
            open.pop_back();
        } else if (token == QXmlStreamReader::Characters && !open.empty()) {
            auto node = std::make_unique<XmlNode>();
            node->kind = reader.isCDATA() ? XmlNode::Kind::CData : XmlNode::Kind::Text;
            node->text = reader.text().toString();
            open.back()->children.push_back(std::move(node));
        }
    }
    if (reader.hasError() || root == nullptr) {
        ThrowParseError(reader, xml);
    }
    return root;
}

bool IsInstanceNamespace(QStringView ns) {
    return ns == QLatin1String(kInstanceNs) ||
           ns == QLatin1String("http://www.w3.org/1999/XMLSchema-instance") ||
           ns == QLatin1String("http://www.w3.org/2000/10/XMLSchema-instance");
}

bool IsNull(const XmlNode& element) {
    for (const auto& attribute : element.attributes) {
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

[[noreturn]] void ThrowNoResult(const QString& markup) {
    throw Error("SOAP Response Packet: result element expected, received \"" +
                markup.toStdString() + "\"");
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

SoapResult ReadReply(const HttpResponse& response) {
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

}  // namespace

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
    const std::unique_ptr<XmlNode> root = ParseDocument(xml);
    if (root->nameSpace != QLatin1String(kEnvelopeNs) || root->name != u"Envelope") {
        throw Error(std::string("DocumentElement ") + kEnvelopeNs + ":Envelope expected, " +
                    root->nameSpace.toStdString() + ":" + root->name.toStdString() + " found");
    }
    const XmlNode* body = nullptr;
    for (const XmlNode* element : root->Elements()) {
        if (element->name == u"Body" && element->nameSpace == QLatin1String(kEnvelopeNs)) {
            body = element;
            break;
        }
    }
    const XmlNode* wrapper = body == nullptr ? nullptr : body->FirstElement();
    if (wrapper == nullptr) {
        ThrowNoResult(body == nullptr ? QString() : body->InnerMarkup());
    }
    if (wrapper->name == u"Fault") {
        const XmlNode* faultString = wrapper->FirstElement(u"faultstring");
        throw Error(faultString == nullptr ? std::string()
                                           : faultString->Text().toLocal8Bit().toStdString());
    }
    const std::vector<const XmlNode*> candidates = wrapper->Elements();
    const XmlNode* returned = nullptr;
    if (candidates.size() == 1) {
        returned = candidates.front();
    } else {
        for (const XmlNode* candidate : candidates) {
            const QString name = candidate->name.toLower();
            if (name == u"result" || name == u"return") {
                returned = candidate;
                break;
            }
        }
    }
    if (returned == nullptr) {
        ThrowNoResult(wrapper->Markup());
    }
    if (IsNull(*returned)) {
        return {};
    }
    const QString value = returned->HasMarkupContent() ? returned->InnerMarkup() : returned->Text();
    return value.toLocal8Bit().toStdString();
}

std::string WsdlServiceLocation(std::string_view wsdl, std::string_view service,
                                std::string_view port) {
    const std::unique_ptr<XmlNode> root = ParseDocument(wsdl);
    const QString serviceName = QString::fromUtf8(service.data(), service.size());
    const QString portName = QString::fromUtf8(port.data(), port.size());
    for (const XmlNode* serviceNode : root->Elements()) {
        if (serviceNode->name != u"service" ||
            serviceNode->attributes.value(QLatin1String("name")) != serviceName) {
            continue;
        }
        for (const XmlNode* portNode : serviceNode->Elements()) {
            if (portNode->name != u"port" ||
                portNode->attributes.value(QLatin1String("name")) != portName) {
                continue;
            }
            const XmlNode* address = portNode->FirstElement(u"address");
            if (address != nullptr && address->attributes.hasAttribute(QLatin1String("location"))) {
                return address->attributes.value(QLatin1String("location"))
                    .toString()
                    .toStdString();
            }
        }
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
        http.Send(MakeSoapHttpRequest(endpoint, body, timeouts),
                  [done = std::move(done)](HttpResponse response) { done(ReadReply(response)); });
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
                throw Error(std::to_string(response.status) + " " + response.reason);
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
