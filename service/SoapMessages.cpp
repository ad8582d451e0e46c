/*
 * Reads the SOAP call a client sends and writes the two kinds of reply, a result or a fault.
 * ParseSignalRequest pulls the body through one stream reader, walking Envelope, Body and the
 * call's parameters with NextChild, and returns either a request or a ready faultstring. Errors
 * raised on the reader inside the envelope are reported after the reading loops, before missing
 * parts are judged. The replies are put together as text between a fixed envelope opening and
 * closing, with the variable text passed through XmlEscape.
 */
#include "service/SoapMessages.h"

#include <QByteArray>
#include <QXmlStreamReader>

namespace orvanel::service {

namespace {

const QString kEnvelopeNs = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString kServiceNs = QStringLiteral("urn:HelloWorld");

constexpr std::string_view kEnvelopeOpen =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<SOAP-ENV:Envelope SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/")"
    R"( xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/")"
    R"( xmlns:xsd="http://www.w3.org/2001/XMLSchema")"
    R"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")"
    R"( xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/")"
    R"( xmlns:ns1="urn:HelloWorld"><SOAP-ENV:Body>)";
constexpr std::string_view kEnvelopeClose = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Client-supplied names in a fault are cut short: a fault should explain, not mirror a request.
std::string Excerpt(const QString& text, qsizetype kMax = 40) {
    std::string bytes = text.left(kMax).toStdString();
    if (text.size() > kMax) {
        bytes += "...";
    }
    return bytes;
}

std::string QualifiedName(const QXmlStreamReader& xml) {
    return "{" + Excerpt(xml.namespaceUri().toString()) + "}" + Excerpt(xml.name().toString());
}

SignalRequestParse Fail(std::string fault) {
    SignalRequestParse result;
    result.fault = std::move(fault);
    return result;
}

// Moves to the next start element inside the current element; false at its end.
bool NextChild(QXmlStreamReader& xml) {
    // A start element returned here must be read to its end before the next call, by
    // readElementText, skipCurrentElement or a NextChild loop that runs until false; otherwise the
    // next call goes down into it instead of on to its sibling. An error also gives false, so the
    // caller has to ask hasError to tell the two apart.
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
            case QXmlStreamReader::StartElement:
                return true;
            case QXmlStreamReader::EndElement:
                return false;
            case QXmlStreamReader::DTD:
                xml.raiseError(QStringLiteral("a DTD is not allowed in a SOAP message"));
                return false;
            default:
                break;
        }
    }
    return false;
}

std::string ParseError(const QXmlStreamReader& xml) {
    // The reader's message can quote names from the request (an undeclared prefix), so it is
    // cut like every other piece of the client's text.
    return "Malformed request: " + Excerpt(xml.errorString(), 160) + " (line " +
           std::to_string(xml.lineNumber()) + ", column " + std::to_string(xml.columnNumber()) +
           ")";
}

}  // namespace

SignalRequestParse ParseSignalRequest(std::string_view body) {
    // fromRawData does not copy, so body must stay valid while the reader is in use, which ends
    // with this function.
    QXmlStreamReader xml(QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size())));
    if (!NextChild(xml)) {
        return Fail(xml.hasError() ? ParseError(xml) : "Malformed request: no XML document");
    }
    if (xml.name() != u"Envelope" || xml.namespaceUri() != kEnvelopeNs) {
        return Fail("Not a SOAP 1.1 envelope: the document element is " + QualifiedName(xml));
    }
    bool sawBody = false;
    bool sawCall = false;
    SignalRequest request;
    bool sawFormat = false;
    std::string formatText;
    while (NextChild(xml)) {
        const bool isBody = xml.name() == u"Body" && xml.namespaceUri() == kEnvelopeNs;
        if (!isBody || sawBody) {
            xml.skipCurrentElement();  // a Header, or anything after the Body
            continue;
        }
        sawBody = true;
        // An empty Body leaves sawCall false; the rest of the document is still read before that
        // is reported.
        if (!NextChild(xml)) {
            break;
        }
        if (xml.name() != u"Signal" || xml.namespaceUri() != kServiceNs) {
            return Fail("Unknown operation " + QualifiedName(xml) +
                        "; this service offers {urn:HelloWorld}Signal");
        }
        sawCall = true;
        while (NextChild(xml)) {
            // The first format wins: a repeated one falls through to skipCurrentElement.
            // Parameters are matched by local name alone, without a namespace.
            if (xml.name() == u"format" && !sawFormat) {
                sawFormat = true;
                formatText =
                    xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).toStdString();
            } else if (xml.name() == u"fuck") {
                // Here the last one wins. A child element inside raises an error on the reader,
                // which ends the loops and becomes the fault below.
                request.clientText =
                    xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).toStdString();
            } else {
                xml.skipCurrentElement();
            }
        }
        // The rest of the Body and the envelope are read below, so a broken tail still counts.
        while (NextChild(xml)) {
            xml.skipCurrentElement();
        }
    }
    // Read to the end: a request is only answered when the whole document is well-formed.
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() == QXmlStreamReader::DTD) {
            xml.raiseError(QStringLiteral("a DTD is not allowed in a SOAP message"));
        }
    }
    // Tested before the flags, since a document that breaks off early can leave them false too,
    // and then the syntax error is the real cause.
    if (xml.hasError()) {
        return Fail(ParseError(xml));
    }
    if (!sawBody) {
        return Fail("SOAP Body missing");
    }
    if (!sawCall) {
        return Fail("SOAP Body holds no operation; this service offers {urn:HelloWorld}Signal");
    }
    if (!sawFormat) {
        return Fail("Signal: parameter format missing");
    }
    // xsd:int allows surrounding blanks and a sign; only 1 and 2 mean something here.
    const QString trimmed = QString::fromStdString(formatText).trimmed();
    bool isNumber = false;
    // toInt must accept the whole text: ' 2 ' gives 2 after trimming, while '2.0' and an empty
    // format leave isNumber false.
    const int format = trimmed.toInt(&isNumber);
    if (!isNumber || (format != 1 && format != 2)) {
        return Fail("Signal: parameter format must be 1 or 2, not '" +
                    Excerpt(QString::fromStdString(formatText)) + "'");
    }
    request.format = format;
    SignalRequestParse result;
    result.ok = true;
    result.request = std::move(request);
    return result;
}

std::string BuildSignalResponse(std::string_view payload) {
    std::string reply;
    // The fixed tags around the payload take 80 of the 128 extra bytes. That leaves 48 for
    // escapes, enough for 12 ampersands at 4 more bytes each; beyond that the string simply grows.
    reply.reserve(kEnvelopeOpen.size() + kEnvelopeClose.size() + payload.size() + 128);
    reply += kEnvelopeOpen;
    reply += R"(<ns1:SignalResponse><return xsi:type="xsd:string">)";
    reply += XmlEscape(payload);
    reply += "</return></ns1:SignalResponse>";
    reply += kEnvelopeClose;
    return reply;
}

std::string BuildClientFault(std::string_view faultString) {
    std::string reply;
    reply += kEnvelopeOpen;
    reply += R"(<SOAP-ENV:Fault><faultcode xsi:type="xsd:string">SOAP-ENV:Client</faultcode>)";
    reply += R"(<faultactor xsi:type="xsd:string"></faultactor>)";
    reply += R"(<faultstring xsi:type="xsd:string">)";
    // The reason can hold pieces of the client's request, so it is escaped to keep them from
    // becoming markup.
    reply += XmlEscape(faultString);
    reply += R"(</faultstring><detail xsi:type="xsd:string"></detail></SOAP-ENV:Fault>)";
    reply += kEnvelopeClose;
    return reply;
}

std::string XmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    // One pass over the raw text, so the & of an entity just written is not escaped again: a&b
    // becomes a&amp;b. Text that is already escaped would be escaped twice.
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace orvanel::service
