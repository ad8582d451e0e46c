#pragma once

#include <atomic>
#include <string>

#include "alerts/AlertCompose.h"
#include "alerts/AlertTypes.h"

// Sending one message with libcurl, blocking the calling thread (the outbox's sender), and what
// the outcome means for the outbox.
namespace orvanel {

enum class DeliveryOutcome {
    Delivered,
    // Worth trying again later: the server or the network is down or busy.
    Transient,
    // Trying again cannot help: the server refused the message for good.
    Permanent,
};

struct DeliveryResult {
    DeliveryOutcome outcome = DeliveryOutcome::Delivered;
    // For the user and the alerts log: never a secret (a push address shows scheme and host).
    std::string message;
};

// curlCode the transfer's result, reply the last SMTP reply code (0 when none came). 4xx and no
// reply at all are transient; 5xx permanent.
DeliveryResult ClassifySmtp(int curlCode, long reply, const std::string& detail);

// status the HTTP status (0 when none came). 2xx delivered; 408, 429, 5xx and no reply at all
// transient; every other status (a redirect is not followed) permanent.
DeliveryResult ClassifyHttp(int curlCode, long status, const std::string& detail);

// Limits of one transfer.
struct TransferLimits {
    long connectTimeoutMs = 15000;
    // No progress for this long ends the transfer (a server that stopped answering).
    long stallSeconds = 30;
    // Set from another thread to end a transfer at once (the client is closing).
    const std::atomic<bool>* abort = nullptr;
};

// Sends message (ComposeMail) to every recipient of config.
DeliveryResult SendMail(const MailConfig& config, const std::string& message,
                        const TransferLimits& limits = {});

// POSTs request to url; sends exactly the given headers (and what HTTP itself needs).
DeliveryResult PostPush(const std::string& url, const PushRequest& request,
                        const TransferLimits& limits = {});

}  // namespace orvanel
