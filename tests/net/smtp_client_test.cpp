#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "net/mail_outbox.h"
#include "net/smtp_client.h"
#include "net/thread_pool.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace dravo::net {
namespace {

int freePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

/// The SMTP sink of smtp_sink.py on a loopback port, ended by its process id.
class SmtpSink {
public:
    explicit SmtpSink(std::vector<std::string> credentials = {}) : port_(freePort())
    {
        std::vector<std::string> args = {"/usr/bin/python3", "tests/net/smtp_sink.py",
                                         std::to_string(port_), out_};
        args.insert(args.end(), credentials.begin(), credentials.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (rc != 0)
            throw std::runtime_error("cannot start the SMTP sink");
        char ready[6] = {};
        // The read end stays open while the sink runs: its later output must not break it.
        stdout_ = pipeFds[0];
        ssize_t n = ::read(stdout_, ready, 5);
        if (n != 5 || std::string(ready) != "ready")
            throw std::runtime_error("the SMTP sink did not start");
    }
    ~SmtpSink()
    {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(stdout_);
    }

    int port() const { return port_; }
    /// The mails received so far, one JSON object each.
    std::vector<base::Json> mails() const
    {
        std::vector<base::Json> out;
        std::ifstream in(out_);
        for (std::string line; std::getline(in, line);)
            out.push_back(base::parseJson(line));
        return out;
    }

private:
    testing::TempDir dir_;
    std::string out_ = dir_ / "mails.jsonl";
    int port_;
    pid_t pid_ = 0;
    int stdout_ = -1;
};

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
    for (int i = 0; i < 256; ++i)
        pdf += static_cast<char>(i);
    MailMessage m;
    m.to = {"Operator <op@example.com>", "qa@example.com"};
    m.subject = "Job 42 – Etiketten für Linie 3";
    m.body = "Your labels are attached.\n.\nA line with a dot alone.";
    m.html = "<p>Your labels are attached.</p>";
    m.attachments = {{"job 42.pdf", pdf, "application/pdf"}};
    m.replyTo = "desk@example.com";
    SmtpClient(settingsFor(sink)).send(m);

    auto mails = sink.mails();
    ASSERT_EQ(mails.size(), 1u);
    const base::Json& mail = mails[0];
    EXPECT_EQ(mail.at("from"), base::Json("labels@example.com"));
    EXPECT_EQ(mail.at("rcpt"), base::parseJson(R"(["op@example.com", "qa@example.com"])"));
    EXPECT_EQ(mail.at("headers").at("Subject"), base::Json(m.subject));
    EXPECT_EQ(mail.at("headers").at("Reply-To"), base::Json("desk@example.com"));
    EXPECT_EQ(mail.at("headers").at("From"), base::Json("DRAVO <labels@example.com>"));
    const base::Json& parts = mail.at("parts");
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
    for (int i = 0; i < 200 && sink.mails().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(sink.mails().size(), 1u);
    EXPECT_EQ(sink.mails()[0].at("headers").at("Subject"), base::Json("Queued"));

    MailMessage bad = m;
    bad.subject = "two\r\nBcc: someone@example.com";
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
    settings.port = freePort(); // nothing listens there
    settings.sender = "labels@example.com";
    settings.timeout = std::chrono::seconds(5);
    SmtpClient client(settings);
    {
        ThreadPool pool(1, "mail");
        MailOutbox outbox(client, pool);
        MailMessage m;
        m.to = {"op@example.com"};
        m.subject = "Lost";
        outbox.send(m);
        for (int i = 0; i < 200 && !captured->contains("Sending mail failed"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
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
    EXPECT_EQ(mails[0].at("parts")[1].at("filename"), base::Json("Bericht ä.csv"));

    s.password = "wrong-pw-value";
    try {
        SmtpClient(s).send(m);
        ADD_FAILURE() << "a refused login must fail";
    } catch (const base::SystemError& e) {
        EXPECT_EQ(std::string(e.what()).find("wrong-pw-value"), std::string::npos);
    }
    EXPECT_EQ(sink.mails().size(), 1u);
}

TEST(SmtpClientTest, HeaderValuesWithLineBreaksAreRefused)
{
    MailMessage base;
    base.to = {"op@example.com"};
    base.subject = "ok";
    std::vector<MailMessage> bad(5, base);
    bad[0].subject = "Hi\r\nBcc: victim@example.com";
    bad[1].to = {"op@example.com\nBcc: x@example.com"};
    bad[2].replyTo = "a@example.com\r\n";
    bad[3].attachments = {{"a\".pdf\r\nX-Evil: 1", "x"}};
    bad[4].sender = "me@example.com\r\nBcc: y@example.com";
    for (const MailMessage& m : bad)
        EXPECT_THROW(composeMail(m, m.sender.empty() ? "me@example.com" : m.sender),
                     base::ValueError);
    EXPECT_NO_THROW(composeMail(base, "me@example.com"));
}

TEST(SmtpClientTest, RefusesWhatCannotBeSent)
{
    MailSettings s;
    s.server = "127.0.0.1";
    s.port = freePort(); // nothing listens there
    s.sender = "me@example.com";
    MailMessage m;
    EXPECT_THROW(SmtpClient(s).send(m), base::ValueError); // no recipient
    m.to = {"op@example.com"};
    EXPECT_THROW(SmtpClient(s).send(m), base::SystemError);
    s.sender = "";
    EXPECT_THROW(SmtpClient(s).send(m), base::ValueError);
}

TEST(SmtpClientTest, AddressChecks)
{
    EXPECT_TRUE(isEmailValid("a@b"));
    EXPECT_FALSE(isEmailValid("nobody"));
    EXPECT_EQ(envelopeAddress(" Name <x@y.z> "), "x@y.z");
    EXPECT_EQ(envelopeAddress(" x@y.z "), "x@y.z");
}

} // namespace
} // namespace dravo::net
