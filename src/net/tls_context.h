#pragma once

// The TLS settings of every listener of this library, shared by its sources only.

#include <memory>

namespace boost::asio::ssl {
class context;
}

namespace dravo::net {

struct Endpoint;

/// A server context for an "ssl:" endpoint: TLS 1.2 and later, the endpoint's certificate
/// chain and private key, checked to belong together. Throws SystemError naming the endpoint.
std::shared_ptr<boost::asio::ssl::context> makeServerTlsContext(const Endpoint& endpoint);

} // namespace dravo::net
