// A Signal request body as any network peer may send it to orvanel-service. The reader must
// either accept a request for format 1 or 2 or refuse it with a short fault text that never
// mirrors the body back at length.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/SoapMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const orvanel::service::SignalRequestParse parsed = orvanel::service::ParseSignalRequest(body);
    if (parsed.ok) {
        if (!parsed.fault.empty() || (parsed.request.format != 1 && parsed.request.format != 2)) {
            __builtin_trap();
        }
        // The client text came out of the body as decoded text; it is never longer in bytes
        // than the three-byte UTF-8 form of every body byte.
        if (parsed.request.clientText.size() > 3 * size) {
            __builtin_trap();
        }
    } else if (parsed.fault.empty() || parsed.fault.size() > 512) {
        __builtin_trap();
    }
    // Whatever was accepted or refused goes back out as a well-formed reply.
    const std::string reply = orvanel::service::BuildClientFault(parsed.fault);
    if (reply.find(parsed.fault.empty() ? "<faultstring" : "</faultstring>") == reply.npos) {
        __builtin_trap();
    }
    return 0;
}
