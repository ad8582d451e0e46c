#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "feed/HttpClient.h"

namespace orvanel {

// One parameter of a SOAP operation: its element name on the wire and its schema type.
struct SoapParameter {
    const char* name;
    const char* xsdType;
};

// The program's own description of a SOAP interface: what the request is built from.
struct SoapServiceDescription {
    const char* interfaceName;
    // The interface's identifier, kept with the description; nothing on the wire carries it.
    const char* guid;
    const char* nameSpace;
    // The encoding its service description declares; it does not affect requests.
    const char* wsdlEncoding;
    // Sent with every call, whatever the operation.
    const char* soapAction;
    // Where a service description (WSDL mode) names the endpoint.
    const char* serviceName;
    const char* portName;
    const char* operation;
    // In the order of the operation's arguments; their names are the elements on the wire.
    std::array<SoapParameter, 2> parameters;
    const char* returnType;
};

// The signal service: one operation, Signal(format, client string) returning the payload. The
// names are the service's and travel as they are, the second parameter's element included.
inline constexpr SoapServiceDescription kSignalService = {
    "HelloWorldPortType",
    "{CAB034B5-7448-7FC5-49B4-EF856667DBDA}",
    "urn:HelloWorld",
    "ISO-8859-1",
    "urn:HelloWorld#Adder",
    "HelloWorld",
    "HelloWorldPort",
    "Signal",
    {{{"format", "xsd:int"}, {"fuck", "xsd:string"}}},
    "xsd:string",
};

// Connect, send and receive limits of one call, in milliseconds, before clamping.
struct SoapTimeouts {
    int connectMs = 15000;
    int sendMs = 15000;
    int receiveMs = 15000;
};

// Limits a time-out to 1000 ... 60000 ms.
int ClampSoapTimeout(int ms);

// Endpoint used when BindSignalService gets an empty address. The product has no public site
// this build may name, so it points at a service on this machine; the poll never binds empty.
inline constexpr const char* kDefaultSignalEndpoint = "http://127.0.0.1/webservice/server.php";
// User-Agent of SOAP requests: "Orvanel/" and the program's version.
std::string SoapUserAgent();

// The client string sent as the second argument: product, version and platform
// ("Orvanel 2.1 linux"); it identifies the build only and holds nothing secret.
std::string DefaultClientString();

// The request body of Signal(format, clientString): the XML declaration, CR LF and the one-line
// envelope. clientString is in the system charset and is sent as UTF-8, escaped.
std::string BuildSignalRequest(int format, std::string_view clientString);

// The HTTP request of one call to endpoint, with the call's time-outs clamped and applied.
HttpRequest MakeSoapHttpRequest(const std::string& endpoint, std::string body,
                                const SoapTimeouts& timeouts);

// The clean-up of a raw reply: from the first "<?xml" (the start when there is none) through the
// character after the first "</SOAP-ENV:Envelope>"; text before and after never reaches the
// parser. A reply without that closing tag is cut to (almost) nothing on purpose.
std::string CutSoapEnvelope(std::string_view raw);

// The body a call goes on to parse: statuses from 300 up, except 500, and transport failures
// leave it empty.
std::string SoapResponseBody(const HttpResponse& response);

// Reads the string result of an RPC-style SOAP 1.1 reply; the result is in the system charset.
// Throws Error with the fault string, the envelope mismatch, the missing result element or the
// XML parser's message; a document with elements nested more than 256 levels deep is refused
// the same way, as it is read.
std::string ReadSignalResult(std::string_view xml);

struct SoapResult {
    bool ok = false;
    // The returned string when ok.
    std::string value;
    // The error message otherwise.
    std::string error;
};

// A proxy for one call of the signal service; bind a fresh one for every call.
// The outcome of a Signal call from its HTTP reply: the returned string, or the error that
// stopped it (transport, size, SOAP fault or an unreadable envelope).
SoapResult ReadSignalReply(const HttpResponse& response);

class HelloWorldPortType {
public:
    HelloWorldPortType(HttpClient& http, bool useWsdl, std::string address);

    // Calls Signal; done runs on the HTTP client's context thread with the outcome. In WSDL mode
    // the description is fetched first and the call goes to the port's soap:address.
    // The proxy may be destroyed right after this returns; the call still completes.
    void Signal(int format, std::string clientString, std::function<void(SoapResult)> done);

    void SetTimeouts(SoapTimeouts timeouts) { timeouts_ = timeouts; }
    const SoapTimeouts& Timeouts() const { return timeouts_; }
    const std::string& Address() const { return address_; }
    bool UsesWsdl() const { return useWsdl_; }

private:
    HttpClient& http_;
    bool useWsdl_;
    std::string address_;
    SoapTimeouts timeouts_;
};

// A proxy bound to address (the endpoint URL, or in WSDL mode the description's URL). An empty
// address binds the built-in default (with "?wsdl" in WSDL mode). Throws Error when the address
// is neither http:// nor https://.
std::unique_ptr<HelloWorldPortType> BindSignalService(HttpClient& http, bool useWsdl,
                                                      const std::string& address);

// The soap:address location of service "HelloWorld", port "HelloWorldPort" in a WSDL document;
// throws Error when there is none.
std::string WsdlServiceLocation(std::string_view wsdl, std::string_view service,
                                std::string_view port);

}  // namespace orvanel
