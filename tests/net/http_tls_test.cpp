/*
 * Serves HTTPS on loopback with a certificate made on the spot and talks to it with curl and with
 * HttpClient. The handler answers with whether the request was secure, its method and its body, so
 * one string comparison covers all three. Trust is given per request through the certificate file;
 * without it, or with plain HTTP, fetch has to throw. A second test asks a server to listen with
 * unusable key files and reads the error text.
 */
#include "base/error.h"
#include "net/http_client.h"
#include "support/temp_dir.h"
#include "test_server.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::testing::TempDir;
using dravo::testing::TestServer;

namespace {

/// A self-signed certificate for 127.0.0.1, made by the openssl command.
struct Certificate {
    // Declared first because members are initialised in this order and both paths are built from
    // it.
    TempDir dir;
    std::string key = dir / "key.pem";
    std::string cert = dir / "cert.pem";

    Certificate()
    {
        int status = -1;
        // -nodes leaves the key without a passphrase, so nothing has to prompt for one. The
        // subjectAltName entry is what clients compare with the address in the URL.
        dravo::testing::runCommand(
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1 -keyout " +
                key + " -out " + cert + " 2>&1",
            &status);
        if (status != 0)
            throw std::runtime_error("openssl could not make a certificate");
    }

    std::string endpoint() const
    {
        // Port 0 lets the system choose a free one, which the test then asks the server for.
        return "ssl:0:privateKey=" + key + ":certKey=" + cert + ":interface=127.0.0.1";
    }
};

void describe(const std::shared_ptr<net::Exchange>& exchange)
{
    const auto& request = exchange->request();
    // With an empty body the answer ends in the blank after the method, as in "secure GET ".
    dravo::testing::respondText(exchange, std::string(request.secure ? "secure " : "plain ") +
                                              request.method + " " + request.body.str());
}

} // namespace

TEST(HttpTls, ServesCurlAndTheClientWithASelfSignedCertificate)
{
    Certificate certificate;
    TestServer server(describe, {}, 4, certificate.endpoint());
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/x";

    int status = -1;
    // --data-binary makes curl send a POST.
    EXPECT_EQ(dravo::testing::runCommand(
                  "curl -sS --cacert " + certificate.cert + " --data-binary tls " + url, &status),
              "secure POST tls");
    EXPECT_EQ(status, 0);
    // A connection that the server closes ends cleanly for the client.
    EXPECT_EQ(dravo::testing::runCommand("curl -sS --cacert " + certificate.cert +
                                             " -H 'Connection: close' " + url + " 2>&1",
                                         &status),
              "secure GET ");
    EXPECT_EQ(status, 0);
    // Twice on one connection, with keep-alive.
    EXPECT_EQ(
        dravo::testing::runCommand("curl -sS --cacert " + certificate.cert + " " + url + " " + url),
        "secure GET secure GET ");

    net::HttpClientRequest request;
    request.url = url;
    request.caFile = certificate.cert;
    auto response = net::HttpClient::fetch(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "secure GET ");
    // A body of many TLS records and several write slices, both ways.
    request.method = "POST";
    // Appends 0, 7919, 15838 and so on until 3 MiB are reached; as the text keeps changing, a lost
    // or swapped slice shows in the comparison.
    for (std::size_t i = 0; request.body.size() < (3u << 20); ++i)
        request.body += std::to_string(i * 7919) + ",";
    response = net::HttpClient::fetch(request);
    EXPECT_EQ(response.body, "secure POST " + request.body);
    request.method = "GET";
    request.body.clear();

    // Verification is on by default: the system does not trust this certificate.
    request.caFile.clear();
    EXPECT_THROW(net::HttpClient::fetch(request), base::SystemError);

    // Plain HTTP on the TLS port gets nowhere, and the server goes on.
    request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
    // Bounds the wait, should the plain request get no answer at all.
    request.timeout = std::chrono::seconds(5);
    EXPECT_THROW(net::HttpClient::fetch(request), base::SystemError);
    request.url = url;
    request.caFile = certificate.cert;
    EXPECT_EQ(net::HttpClient::fetch(request).status, 200);
}

TEST(HttpTls, ReportsKeysThatCannotBeRead)
{
    Certificate certificate;
    net::EventLoop loop;
    net::HttpServer server(loop, [](std::shared_ptr<net::Exchange>) {});
    const std::string other = certificate.dir.write("other.pem", "not a key");
    struct Case {
        std::string description;
        std::string named;
    };
    // Three cases name a file that is missing or holds no key or certificate. The last leaves
    // certKey out, and the error then has to name the key file.
    const std::vector<Case> cases = {
        {"ssl:0:privateKey=" + certificate.dir / "missing.pem" + ":certKey=" + certificate.cert,
         "missing.pem"},
        {"ssl:0:privateKey=" + other + ":certKey=" + certificate.cert, "other.pem"},
        {"ssl:0:privateKey=" + certificate.key + ":certKey=" + other, "other.pem"},
        {"ssl:0:privateKey=" + certificate.key, "key.pem"}, // a key is no certificate
    };
    for (const auto& c : cases) {
        try {
            // Every case is expected to throw, so the loop can go on with the same server object.
            server.listen(net::Endpoint::parse(c.description));
            ADD_FAILURE() << "listened with " << c.description;
        } catch (const base::SystemError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.description), std::string::npos) << message;
            EXPECT_NE(message.find(c.named), std::string::npos) << message;
        }
    }
}
