#pragma once

#include <string>
#include <string_view>

namespace orvanel::service {

// What a client asked for in a Signal call.
struct SignalRequest {
    int format = 0;          // 1 Chinese, 2 English client
    std::string clientText;  // the client string, decoded; empty when absent
};

// The outcome of reading a request body: the request, or the reason it is none.
struct SignalRequestParse {
    bool ok = false;
    SignalRequest request;
    std::string fault;  // a faultstring ready to send; never echoes more than a short excerpt
};

// Reads a SOAP 1.1 rpc/encoded call of Signal in "urn:HelloWorld". Namespaces are checked, not
// prefixes; a SOAP Header is skipped; parameters other than format and fuck are ignored.
// Documents with a DTD are refused, so no entity declared by a client is ever expanded.
SignalRequestParse ParseSignalRequest(std::string_view body);

// The whole reply document returning payload as the string result of Signal.
std::string BuildSignalResponse(std::string_view payload);

// A fault document with faultcode SOAP-ENV:Client (the caller's fault) and the given reason.
std::string BuildClientFault(std::string_view faultString);

// &, <, > and " as character entities.
std::string XmlEscape(std::string_view text);

}  // namespace orvanel::service
