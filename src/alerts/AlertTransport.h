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
    // The server refused the channel (its login, its encryption, its address), not this
    // message: the steps stay and are retried like a transient failure, and the user is told
    // that the channel needs attention.
    Attention,
    // Trying again cannot help: the server refused this message for good.
    Permanent,
};

struct DeliveryResult {
    DeliveryOutcome outcome = DeliveryOutcome::Delivered;
    // For the user and the alerts log: never a secret (a push address shows scheme and host).
    std::string message;
};

// The last command of an SMTP dialogue that was sent, so a refusal can be told apart: a refused
// recipient or message is the message's fault, a refused login or sender the channel's.
enum class SmtpStage { Greeting, Login, Sender, Recipient, Data };

// curlCode the transfer's result, reply the last SMTP reply code (0 when none came), stage the
// last command sent. 4xx and no reply at all are transient; 550-554 to a recipient or to the
// message refuse the message; a refused login (530, 535, 538 and libcurl's "login denied") and
// every other 5xx need the user's attention.
DeliveryResult ClassifySmtp(int curlCode, long reply, SmtpStage stage, const std::string& detail);

// status the HTTP status (0 when none came). 2xx delivered; 408, 429, 5xx and no reply at all
// transient; 413 and 422 (the message itself) permanent; every other status (401, 403, 404, a
// redirect, which is not followed) needs the user's attention.
DeliveryResult ClassifyHttp(int curlCode, long status, const std::string& detail);

// Limits of one transfer.
struct TransferLimits {
    long connectTimeoutMs = 15000;
    // No progress for this long ends the transfer (a server that stopped answering).
    long stallSeconds = 30;
    // The whole transfer, however the bytes trickle; 0 for none.
    long totalMs = 30000;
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
