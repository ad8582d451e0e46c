// A reply of the signal service as any host may send it: the clean-up, then the SOAP reader.
// The reader may refuse a reply only with orvanel::Error; anything else escaping is a finding,
// and so is a result longer than the reply limit allows (in UTF-8 at most three bytes for each
// character it may hold), whatever the markup or a DTD's entities would make of the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/Error.h"
#include "feed/SoapClient.h"

namespace {

void Read(std::string_view xml) {
    try {
        if (orvanel::ReadSignalResult(xml).size() > 3 * orvanel::kSoapReplyLimit) {
            __builtin_trap();
        }
    } catch (const orvanel::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);

    const std::string cleaned = orvanel::CutSoapEnvelope(raw);
    // The clean-up only ever cuts: what reaches the parser is a piece of what arrived.
    if (cleaned.size() > raw.size() || (!cleaned.empty() && raw.find(cleaned) == raw.npos)) {
        __builtin_trap();
    }
    Read(cleaned);
    // Most mutations lose the closing tag and get cut to nothing; read the bytes unchanged too so
    // the reader sees every shape a reply ending in that tag could have.
    Read(raw);

    // The same reader stack takes a service description in WSDL mode.
    try {
        (void)orvanel::WsdlServiceLocation(raw, "HelloWorld", "HelloWorldPort");
    } catch (const orvanel::Error&) {
    }
    return 0;
}
