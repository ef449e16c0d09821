/*
 * Builds the TLS context for a listener, step by step, and turns the first failing step into a
 * SystemError, so a caller gets either a complete context or an exception.
 */
#include "net/tls_context.h"

#include "base/error.h"
#include "net/endpoint.h"

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>
#include <string>

namespace asio = boost::asio;
using boost::system::error_code;

namespace dravo::net {

std::shared_ptr<asio::ssl::context> makeServerTlsContext(const Endpoint& endpoint)
{
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
    // Leaves out the last part when `ec` holds no error, as in the key check below, where OpenSSL
    // reports the mismatch by its return value and not through an error_code.
    const auto fail = [&](const std::string& what, const error_code& ec) {
        throw base::SystemError("Cannot listen on " + endpoint.description + ": " + what +
                                (ec ? ": " + ec.message() : std::string()));
    };
    error_code ec;
    context->use_certificate_chain_file(endpoint.certKey, ec);
    if (ec)
        fail("cannot read the certificate \"" + endpoint.certKey + "\"", ec);
    context->use_private_key_file(endpoint.privateKey, asio::ssl::context::pem, ec);
    if (ec)
        fail("cannot read the private key \"" + endpoint.privateKey + "\"", ec);
    // Needs both files loaded, so it comes last.
    if (SSL_CTX_check_private_key(context->native_handle()) != 1)
        fail("the private key does not belong to the certificate", {});
    return context;
}

} // namespace dravo::net
