/*
 * Checks how a listening description is split at its colons into kind, port and named options, and
 * that a bad one is refused with a message quoting it.
 */
#include "base/error.h"
#include "net/endpoint.h"

#include <gtest/gtest.h>

using namespace dravo;
using net::Endpoint;

TEST(Endpoint, ParsesPlainAndSecureDescriptions)
{
    const auto plain = Endpoint::parse("tcp:8080");
    EXPECT_EQ(plain.kind, Endpoint::Kind::Tcp);
    EXPECT_EQ(plain.port, 8080);
    EXPECT_EQ(plain.interface, "");
    EXPECT_EQ(plain.description, "tcp:8080");

    // Port 0 is accepted, and the interface follows as a named option.
    const auto local = Endpoint::parse("tcp:0:interface=127.0.0.1");
    EXPECT_EQ(local.port, 0);
    EXPECT_EQ(local.interface, "127.0.0.1");

    const auto secure = Endpoint::parse("ssl:8443:privateKey=conf/key.pem:certKey=conf/cert.pem");
    EXPECT_TRUE(secure.secure());
    EXPECT_EQ(secure.port, 8443);
    EXPECT_EQ(secure.privateKey, "conf/key.pem");
    EXPECT_EQ(secure.certKey, "conf/cert.pem");
}

TEST(Endpoint, TakesEscapedColonsAndDefaultsTheCertificateToTheKey)
{
    // The raw string hands the backslashes on to the parser, which turns an escaped colon into a
    // plain one: \:\:1 becomes ::1.
    const auto e = Endpoint::parse(R"(ssl:443:privateKey=C\:/keys/both.pem:interface=\:\:1)");
    EXPECT_EQ(e.privateKey, "C:/keys/both.pem");
    EXPECT_EQ(e.certKey, "C:/keys/both.pem");
    EXPECT_EQ(e.interface, "::1");
}

TEST(Endpoint, RefusesBadDescriptionsNamingThem)
{
    // 65536 is one above the largest port. A key is refused for tcp, while ssl is refused without
    // a private key even if a certificate is given.
    for (const char* bad : {"", "8080", "tcp", "tcp:", "tcp:http", "tcp:65536", "tcp:-1", "tcp:+80",
                            "udp:53", "tcp:80:81", "tcp:80:colour=blue", "tcp:80:privateKey=k.pem",
                            "ssl:443", "ssl:443:certKey=c.pem", "tcp:interface=127.0.0.1",
                            "tcp:80:interface=::1"}) { // unescaped colons split the address
        // Caught by hand because the message is examined too: it must hold the description in
        // quotes, which for the empty one means a bare pair of quotes.
        try {
            Endpoint::parse(bad);
            ADD_FAILURE() << "accepted \"" << bad << "\"";
        } catch (const base::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find("\"" + std::string(bad) + "\""), std::string::npos)
                << e.what();
        }
    }
}
