#include "alerts/AlertTransport.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>

#include "alerts/AlertConfig.h"

namespace orvanel {
namespace {

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using List = std::unique_ptr<curl_slist, ListFree>;

// libcurl copies the line, so a temporary may be passed. Once the list has an entry, the returned
// head is the pointer already owned; release() has to come first, because reset() with that same
// pointer would free the list it is about to keep.
void Append(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown != nullptr) {
        list.release();
        list.reset(grown);
    }
}

struct Upload {
    const std::string* data;
    std::size_t offset = 0;
};

// Hands out the message piece by piece, with offset as the cursor. With 20000 bytes and a
// 16384-byte buffer the calls return 16384, then 3616, then 0, which libcurl takes as the end of
// the upload.
size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, upload->data->size() - upload->offset);
    std::memcpy(buffer, upload->data->data() + upload->offset, n);
    upload->offset += n;
    return n;
}

// The reply body is not needed; only its status.
size_t DiscardBody(char*, size_t size, size_t count, void*) {
    // A count other than the one offered would make libcurl end the transfer with a write error.
    return size * count;
}

// A nonzero return makes curl_easy_perform fail with CURLE_ABORTED_BY_CALLBACK, which ClassifyHttp
// turns into Transient. A null flag means the caller gave no way to abort.
int AbortCheck(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abort = static_cast<const std::atomic<bool>*>(user);
    return abort != nullptr && abort->load() ? 1 : 0;
}

void ApplyLimits(CURL* easy, const TransferLimits& limits, char* errorBuffer) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, limits.totalMs);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &AbortCheck);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(limits.abort));
    // Certificates are verified (libcurl's default, stated so nobody turns it off unseen).
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
}

// Whether text starts with prefix (given in lower case), in any case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// The address is judged by itself, so nothing may stand between: a proxy taken from the
// environment (http_proxy, all_proxy) would receive a loopback target's plain text, login
// included. A loopback target and a plain-text transfer never go through one.
void KeepOffProxies(CURL* easy, const std::string& url, bool plainText) {
    if (plainText || IsLoopbackHost(UrlHost(url))) {
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    }
}

// Follows the commands libcurl sends, keeping only which one was last (never its arguments: an
// AUTH line carries the credentials).
int TrackSmtpStage(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type != CURLINFO_HEADER_OUT) {
        return 0;
    }
    const std::string_view line(data, size);
    auto* stage = static_cast<SmtpStage*>(user);
    // Commands go out in upper case; the prefixes are given in lower case.
    const auto starts = [&line](std::string_view prefix) { return StartsWithNoCase(line, prefix); };
    if (starts("auth ") || starts("starttls")) {
        *stage = SmtpStage::Login;
    } else if (starts("mail from:")) {
        *stage = SmtpStage::Sender;
    } else if (starts("rcpt to:")) {
        *stage = SmtpStage::Recipient;
    } else if (starts("data")) {
        *stage = SmtpStage::Data;
    }
    return 0;
}

// The buffer holds the more exact text when libcurl wrote one. Callers zero it beforehand, so an
// empty first character means that only the general text for the code is left.
std::string Detail(CURLcode code, const char* errorBuffer) {
    return errorBuffer[0] != '\0' ? std::string(errorBuffer)
                                  : std::string(curl_easy_strerror(code));
}

}  // namespace

DeliveryResult ClassifySmtp(int curlCode, long reply, SmtpStage stage, const std::string& detail) {
    if (curlCode == CURLE_OK) {
        return {DeliveryOutcome::Delivered, {}};
    }
    const std::string code = std::to_string(reply);
    if (reply >= 400 && reply < 500) {
        return {DeliveryOutcome::Transient,
                "The mail server deferred the alert (" + code + "): " + detail};
    }
    if (curlCode == CURLE_LOGIN_DENIED || reply == 535 || reply == 530 || reply == 538) {
        // The server answered: the login, or the encryption it wants first, is the trouble.
        return {DeliveryOutcome::Attention, "The mail server refused the login" +
                                                (reply > 0 ? " (" + code + ")" : "") + ": " +
                                                detail};
    }
    if (reply >= 550 && reply <= 554 &&
        (stage == SmtpStage::Recipient || stage == SmtpStage::Data)) {
        return {DeliveryOutcome::Permanent,
                "The mail server refused the alert (" + code + "): " + detail};
    }
    if (reply >= 500 && reply < 600) {
        return {DeliveryOutcome::Attention,
                "The mail server refused the settings (" + code + "): " + detail};
    }
    if (curlCode == CURLE_USE_SSL_FAILED) {
        return {DeliveryOutcome::Attention, "The mail server offers no encryption: " + detail};
    }
    if (curlCode == CURLE_OPERATION_TIMEDOUT) {
        return {DeliveryOutcome::Transient, "The mail server did not answer in time: " + detail};
    }
    if (reply > 0) {
        return {DeliveryOutcome::Transient, "The mail transfer failed (" + code + "): " + detail};
    }
    return {DeliveryOutcome::Transient, "The mail server cannot be reached: " + detail};
}

DeliveryResult ClassifyHttp(int curlCode, long status, const std::string& detail) {
    if (curlCode == CURLE_OPERATION_TIMEDOUT) {
        return {DeliveryOutcome::Transient, "The push server did not answer in time: " + detail};
    }
    if (curlCode != CURLE_OK || status == 0) {
        return {DeliveryOutcome::Transient, "The push server cannot be reached: " + detail};
    }
    if (status >= 200 && status < 300) {
        return {DeliveryOutcome::Delivered, {}};
    }
    const std::string code = std::to_string(status);
    if (status == 408 || status == 429 || (status >= 500 && status < 600)) {
        return {DeliveryOutcome::Transient,
                "The push server is busy or failing (HTTP " + code + ")"};
    }
    if (status == 413 || status == 422) {
        return {DeliveryOutcome::Permanent,
                "The push server refused the alert (HTTP " + code + ")"};
    }
    return {DeliveryOutcome::Attention,
            "The push server refused the address or its access (HTTP " + code + ")"};
}

DeliveryResult SendMail(const MailConfig& config, const std::string& message,
                        const TransferLimits& limits) {
    // Checked again here: a config that did not come through CheckMailSettings must not leak.
    if (std::string refusal = CheckTransport(config.url, AlertChannel::Mail); !refusal.empty()) {
        return {DeliveryOutcome::Permanent, refusal};
    }
    Easy easy(curl_easy_init());
    if (!easy) {
        return {DeliveryOutcome::Transient, "The mail transfer could not be set up"};
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    ApplyLimits(e, limits, errorBuffer);
    curl_easy_setopt(e, CURLOPT_URL, config.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // smtp:// to another machine only after STARTTLS; on this machine it is tried and not needed.
    const bool loopback = IsLoopbackHost(UrlHost(config.url));
    curl_easy_setopt(e, CURLOPT_USE_SSL, loopback ? CURLUSESSL_TRY : CURLUSESSL_ALL);
    // smtp:// on this machine may end up without STARTTLS: plain text.
    KeepOffProxies(e, config.url, loopback && !StartsWithNoCase(config.url, "smtps://"));
    SmtpStage stage = SmtpStage::Greeting;
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &TrackSmtpStage);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, &stage);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    if (!config.user.empty()) {
        curl_easy_setopt(e, CURLOPT_USERNAME, config.user.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, config.password.c_str());
    }
    const std::string from = "<" + config.from + ">";
    curl_easy_setopt(e, CURLOPT_MAIL_FROM, from.c_str());
    List recipients;
    for (const std::string& to : config.to) {
        Append(recipients, "<" + to + ">");
    }
    curl_easy_setopt(e, CURLOPT_MAIL_RCPT, recipients.get());
    Upload upload{&message};
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(e, CURLOPT_READDATA, &upload);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    const CURLcode code = curl_easy_perform(e);
    long reply = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply);
    return ClassifySmtp(code, reply, stage, Detail(code, errorBuffer));
}

DeliveryResult PostPush(const std::string& url, const PushRequest& request,
                        const TransferLimits& limits) {
    if (std::string refusal = CheckTransport(url, AlertChannel::Push); !refusal.empty()) {
        return {DeliveryOutcome::Permanent, refusal};
    }
    Easy easy(curl_easy_init());
    if (!easy) {
        return {DeliveryOutcome::Transient, "The push transfer could not be set up"};
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    ApplyLimits(e, limits, errorBuffer);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    KeepOffProxies(e, url, !StartsWithNoCase(url, "https://"));
    List headers;
    for (const std::string& line : request.headers) {
        Append(headers, line);
    }
    // Neither a "100 Continue" round trip nor a default Accept: the receiver sees our headers.
    Append(headers, "Expect:");
    Append(headers, "Accept:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &DiscardBody);
    const CURLcode code = curl_easy_perform(e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    // The error text of libcurl may quote the address; only scheme and host are shown.
    std::string detail = code == CURLE_OK ? std::string() : curl_easy_strerror(code);
    if (code != CURLE_OK) {
        detail += " (" + RedactedAddress(url) + ")";
    }
    return ClassifyHttp(code, status, detail);
}

}  // namespace orvanel
