#pragma once

#include "base/clock.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::base {
class Config;
}

namespace dravo::net {

/// The mail server, from the configuration section `email`.
struct MailSettings {
    std::string server; ///< `smtpServer`
    int port = 25;      ///< `smtpPort`; 465 speaks TLS from the start
    std::string user;   ///< `smtpUser`, used only with `requireAuthentication`
    /// `smtpPassword`. It is a secret: never logged and never part of an error message.
    std::string password;
    std::string sender; ///< `sender`, the From of mails whose caller names none
    bool requireAuthentication = false;
    /// STARTTLS (or TLS on port 465) with a verified certificate, or no mail at all.
    bool requireTransportSecurity = false;
    std::chrono::seconds timeout{60};

    /// Reads the seven keys without fallback (AttributeError naming the key).
    static MailSettings fromConfig(const base::Config& config);
};

struct MailAttachment {
    std::string fileName;
    std::string content;
    std::string contentType = "application/octet-stream";
};

struct MailMessage {
    /// "name@host" or "Name <name@host>"; empty means the configured sender.
    std::string sender;
    std::vector<std::string> to;
    std::string subject;
    /// The plain-text part, UTF-8.
    std::string body;
    /// An HTML alternative of the body, UTF-8.
    std::optional<std::string> html;
    std::vector<MailAttachment> attachments;
    /// Added as Reply-To when not empty.
    std::string replyTo;
};

/// True when `address` contains "@": the only test a mail address gets before the server
/// sees it.
bool isEmailValid(std::string_view address);

/// The address inside "Name <addr>", or the trimmed text.
std::string envelopeAddress(std::string_view address);

/// The whole message as sent: headers (Subject in RFC 2047 form when it is not ASCII),
/// a multipart/mixed body with the text (and HTML alternative) and one base64 part for each
/// attachment. Lines end in CRLF. Throws ValueError for a header value with CR, LF or NUL,
/// which could otherwise add headers or recipients.
std::string composeMail(const MailMessage& message, std::string_view sender,
                        base::DateTime date = base::DateTime::now());

/// Hands mails to the SMTP server of its settings, one connection a mail.
class SmtpClient {
public:
    explicit SmtpClient(MailSettings settings) : settings_(std::move(settings)) {}

    /// Sends and waits until the server has taken the mail. Throws ValueError for a message
    /// that cannot be sent (no recipient, no sender, a bad header value) and SystemError when
    /// the server cannot be reached or refuses it.
    void send(const MailMessage& message) const;
    /// What `send` checks before it connects, without sending: the composed message, or the
    /// same ValueError.
    std::string check(const MailMessage& message) const;

    const MailSettings& settings() const { return settings_; }

private:
    MailSettings settings_;
};

} // namespace dravo::net
