/*
 * Checks a mail on the caller's thread and transfers it on the pool, so a mail that cannot be
 * built throws to the caller while a failed transfer reaches only the log.
 */
#include "net/mail_outbox.h"

#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "net/thread_pool.h"

#include <memory>

namespace dravo::net {

void MailOutbox::send(MailMessage message)
{
    (void)client_.check(message); // refuses what cannot be sent before it is queued

    // The task owns the message through this pointer, because `send` has returned by the time it
    // runs.
    auto queued = std::make_shared<MailMessage>(std::move(message));
    const SmtpClient& client = client_;
    bool posted = pool_.post([&client, queued] {
        try {
            client.send(*queued);
        } catch (const std::exception&) {
            base::logger("mail").exception("Sending mail failed: {}", base::join(queued->to, ", "));
        }
    });
    if (!posted)
        throw base::Error("the mail outbox has stopped");
}

void MailOutbox::deliver(const MailMessage& message) const
{
    client_.send(message);
}

} // namespace dravo::net
