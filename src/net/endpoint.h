#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dravo::net {

/// Where a server listens, parsed from a description of the form
///
///     tcp:PORT[:interface=ADDR]
///     ssl:PORT:privateKey=FILE[:certKey=FILE][:interface=ADDR]
///
/// PORT is 0 to 65535 (0 lets the system choose). Without `interface` the server listens on
/// every address of the machine. `certKey` defaults to `privateKey`, for a file that holds
/// both. A backslash takes the next character literally, so "interface=\:\:1" names an IPv6
/// address and "C\:/keys/server.pem" a drive letter.
struct Endpoint {
    enum class Kind { Tcp, Ssl };

    Kind kind = Kind::Tcp;
    std::uint16_t port = 0;
    std::string interface; ///< a literal address, or empty for all
    std::string privateKey;
    std::string certKey;
    std::string description; ///< as given, for messages

    bool secure() const { return kind == Kind::Ssl; }

    /// Throws ValueError naming the description for anything it cannot use.
    static Endpoint parse(std::string_view description);
};

} // namespace dravo::net
