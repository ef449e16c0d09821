/*
 * Sends mail to an SMTP sink on loopback and compares what the sink recorded with what was sent.
 * SmtpClient reports a failure to its caller, while MailOutbox delivers through a thread pool, so
 * its tests wait for the result and find a failure in the log. Errors come in two kinds:
 * ValueError for a message or sender that is refused beforehand, SystemError when the server
 * cannot be reached or turns the login down.
 */
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "net/mail_outbox.h"
#include "net/smtp_client.h"
#include "net/thread_pool.h"
#include "support/eventually.h"
#include "support/smtp_sink.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace dravo::net {
namespace {

using testing::freeLoopbackPort;
using testing::SmtpSink;

// Leaves the login out; the authentication test adds its own.
MailSettings settingsFor(const SmtpSink& sink)
{
    MailSettings s;
    s.server = "127.0.0.1";
    s.port = sink.port();
    s.sender = "DRAVO <labels@example.com>";
    s.timeout = std::chrono::seconds(20);
    return s;
}

TEST(SmtpClientTest, SinkReceivesTextHtmlAndAttachment)
{
    SmtpSink sink;
    std::string pdf = "%PDF-1.4\n";
    // All 256 byte values go in, NUL and line breaks among them, so an attachment not encoded for
    // transport would come back changed.
    for (int i = 0; i < 256; ++i)
        pdf += static_cast<char>(i);
    MailMessage m;
    m.to = {"Operator <op@example.com>", "qa@example.com"};
    m.subject = "Job 42 – Etiketten für Linie 3";
    // In SMTP a line with a lone dot ends the message, so unprotected text would be cut off after
    // its first line.
    m.body = "Your labels are attached.\n.\nA line with a dot alone.";
    m.html = "<p>Your labels are attached.</p>";
    m.attachments = {{"job 42.pdf", pdf, "application/pdf"}};
    m.replyTo = "desk@example.com";
    SmtpClient(settingsFor(sink)).send(m);

    auto mails = sink.mails();
    ASSERT_EQ(mails.size(), 1u);
    const base::Json& mail = mails[0];
    // The envelope carries the bare address, while the From header below keeps the display name.
    EXPECT_EQ(mail.at("from"), base::Json("labels@example.com"));
    EXPECT_EQ(mail.at("rcpt"), base::parseJson(R"(["op@example.com", "qa@example.com"])"));
    EXPECT_EQ(mail.at("headers").at("Subject"), base::Json(m.subject));
    EXPECT_EQ(mail.at("headers").at("Reply-To"), base::Json("desk@example.com"));
    EXPECT_EQ(mail.at("headers").at("From"), base::Json("DRAVO <labels@example.com>"));
    const base::Json& parts = mail.at("parts");
    // Text, HTML and attachment have to arrive in this order.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].at("type"), base::Json("text/plain"));
    EXPECT_EQ(base::base64Decode(parts[0].at("content").text()), m.body);
    EXPECT_EQ(parts[1].at("type"), base::Json("text/html"));
    EXPECT_EQ(parts[2].at("type"), base::Json("application/pdf"));
    EXPECT_EQ(parts[2].at("filename"), base::Json("job 42.pdf"));
    EXPECT_EQ(base::base64Decode(parts[2].at("content").text()), pdf);
}

TEST(MailOutboxTest, DeliversInTheBackgroundAndRefusesBadMailsAtOnce)
{
    SmtpSink sink;
    SmtpClient client(settingsFor(sink));
    ThreadPool pool(1, "mail");
    MailOutbox outbox(client, pool);
    MailMessage m;
    m.to = {"op@example.com"};
    m.subject = "Queued";
    m.body = "text";
    m.attachments = {{"a.pdf", "%PDF", "application/pdf"}};
    outbox.send(m);
    testing::eventually([&] { return !sink.mails().empty(); });
    ASSERT_EQ(sink.mails().size(), 1u);
    EXPECT_EQ(sink.mails()[0].at("headers").at("Subject"), base::Json("Queued"));

    MailMessage bad = m;
    bad.subject = "two\r\nBcc: someone@example.com";
    // Bad mails have to throw from send itself, where the caller can still react; a failure during
    // delivery is only logged.
    EXPECT_THROW(outbox.send(bad), base::ValueError);
    MailMessage nobody = m;
    nobody.to.clear();
    EXPECT_THROW(outbox.send(nobody), base::ValueError);
}

TEST(MailOutboxTest, AFailedDeliveryIsLogged)
{
    auto captured = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope(captured);
    MailSettings settings;
    settings.server = "127.0.0.1";
    settings.port = freeLoopbackPort(); // nothing listens there
    settings.sender = "labels@example.com";
    settings.timeout = std::chrono::seconds(5);
    SmtpClient client(settings);
    {
        // The inner block ends the outbox and the pool while the client they were given is still
        // alive. The wait at its end lets the log line appear before they go.
        ThreadPool pool(1, "mail");
        MailOutbox outbox(client, pool);
        MailMessage m;
        m.to = {"op@example.com"};
        m.subject = "Lost";
        outbox.send(m);
        testing::eventually([&] { return captured->contains("Sending mail failed"); });
    }
    EXPECT_TRUE(captured->contains("Sending mail failed: op@example.com"));
}

TEST(SmtpClientTest, AuthenticatesAndKeepsThePasswordOutOfErrors)
{
    SmtpSink sink({"printer", "s3cret-pw"});
    MailSettings s = settingsFor(sink);
    s.requireAuthentication = true;
    s.user = "printer";
    s.password = "s3cret-pw";
    MailMessage m;
    m.to = {"op@example.com"};
    m.subject = "Printed";
    m.attachments = {{"Bericht ä.csv", "a;b\r\n", "text/csv"}};
    SmtpClient(s).send(m);
    auto mails = sink.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].at("login"), base::Json("printer"));
    // The body was left empty, yet the attachment is still the second part.
    EXPECT_EQ(mails[0].at("parts")[1].at("filename"), base::Json("Bericht ä.csv"));

    s.password = "wrong-pw-value";
    try {
        SmtpClient(s).send(m);
        ADD_FAILURE() << "a refused login must fail";
    } catch (const base::SystemError& e) {
        EXPECT_EQ(std::string(e.what()).find("wrong-pw-value"), std::string::npos);
    }
    // Still the one mail from before: the refused login delivered nothing.
    EXPECT_EQ(sink.mails().size(), 1u);
}

TEST(SmtpClientTest, HeaderValuesWithLineBreaksAreRefused)
{
    // The name does not get in the way of base::ValueError below, since lookup in front of ::
    // ignores variables.
    MailMessage base;
    base.to = {"op@example.com"};
    base.subject = "ok";
    // Five good copies, each spoiled by a line break in one field: subject, recipient, reply
    // address, attachment name and sender.
    std::vector<MailMessage> bad(5, base);
    bad[0].subject = "Hi\r\nBcc: victim@example.com";
    bad[1].to = {"op@example.com\nBcc: x@example.com"};
    bad[2].replyTo = "a@example.com\r\n";
    bad[3].attachments = {{"a\".pdf\r\nX-Evil: 1", "x"}};
    bad[4].sender = "me@example.com\r\nBcc: y@example.com";
    // A message's own sender is passed on if it has one, so that the last case reaches composeMail
    // with its line break.
    for (const MailMessage& m : bad)
        EXPECT_THROW(composeMail(m, m.sender.empty() ? "me@example.com" : m.sender),
                     base::ValueError);
    // The unspoiled message must compose, which ties the refusals above to the line breaks.
    EXPECT_NO_THROW(composeMail(base, "me@example.com"));
}

TEST(SmtpClientTest, RefusesWhatCannotBeSent)
{
    MailSettings s;
    s.server = "127.0.0.1";
    s.port = freeLoopbackPort(); // nothing listens there
    s.sender = "me@example.com";
    MailMessage m;
    // The port is dead, so a ValueError instead of a SystemError shows that this check comes
    // before the connection; the same holds for the empty sender below.
    EXPECT_THROW(SmtpClient(s).send(m), base::ValueError); // no recipient
    m.to = {"op@example.com"};
    EXPECT_THROW(SmtpClient(s).send(m), base::SystemError);
    s.sender = "";
    EXPECT_THROW(SmtpClient(s).send(m), base::ValueError);
}

TEST(SmtpClientTest, AddressChecks)
{
    // The domain needs no dot.
    EXPECT_TRUE(isEmailValid("a@b"));
    EXPECT_FALSE(isEmailValid("nobody"));
    // The address is taken from between the angle brackets; without them the blanks around it are
    // trimmed.
    EXPECT_EQ(envelopeAddress(" Name <x@y.z> "), "x@y.z");
    EXPECT_EQ(envelopeAddress(" x@y.z "), "x@y.z");
}

} // namespace
} // namespace dravo::net
