#pragma once

#include "net/smtp_client.h"

namespace dravo::net {

class ThreadPool;

/// Sends mails in the background, so that a request or task never waits for the mail server.
/// `send` checks and composes the message at once, so a mail that cannot be built (no
/// recipient, no sender, a line break in a header) is the caller's error; delivery happens on
/// the pool, and a failed delivery is logged as "Sending mail failed" with the recipients.
/// Mails still queued when the pool stops are dropped. The client and the pool must outlive
/// the outbox and every mail it queued.
class MailOutbox {
public:
    MailOutbox(const SmtpClient& client, ThreadPool& pool) : client_(client), pool_(pool) {}

    /// Queues `message`. Throws ValueError for a message that cannot be sent.
    void send(MailMessage message);
    /// Sends `message` now, on the calling thread, for a caller that must know the mail server
    /// has taken it (a job reported as printed once mailed). Throws what `SmtpClient::send`
    /// throws.
    void deliver(const MailMessage& message) const;

private:
    const SmtpClient& client_;
    ThreadPool& pool_;
};

} // namespace dravo::net
