#pragma once
// Mail of error notifications: the message text, and its delivery through an SMTP server.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "common/diagnostics_settings.h"

namespace kavix::diagnostics {

struct MailMessage {
    std::string senderName;  // display name; quotes, backslashes and control characters dropped
    std::string sender;      // mailbox
    std::string recipient;   // mailbox
    std::string subject;     // control characters become blanks; non-ASCII is encoded
    std::string body;        // sent unchanged (base64), so lone carriage returns arrive intact
    std::string id;          // goes into the Message-ID
    std::chrono::system_clock::time_point date;
};

// The whole message as it goes over the wire, lines ended by CR LF. Throws EConvertError for a
// mailbox that could add or change a header (blank, control character, comma, angle bracket...).
std::string composeMail(const MailMessage& message);

// Delivers one message, or throws (EOSError with libcurl's reason, never a credential).
// `cancel` set from another thread ends a transfer in progress.
class MailTransport {
  public:
    virtual ~MailTransport() = default;
    virtual void send(const MailMessage& message, const std::atomic<bool>& cancel) = 0;
};

// libcurl's SMTP: smtp:// with credentials insists on STARTTLS, so they never travel in clear;
// smtps:// is TLS from the start. Connect time-out 30 s, whole transfer 120 s, one attempt.
std::unique_ptr<MailTransport> makeSmtpTransport(const SmtpSettings& smtp);

}  // namespace kavix::diagnostics
