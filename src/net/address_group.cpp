/*
 * Reduces a client's address to its group, returning the text unchanged when it cannot be parsed
 * or formatted.
 */
#include "net/address_group.h"

#include <algorithm>
#include <arpa/inet.h>
#include <iterator>
#include <netinet/in.h>

namespace dravo::net {

std::string addressGroup(std::string_view address)
{
    std::string client(address);
    in6_addr bytes{};
    if (client.find(':') == std::string::npos || ::inet_pton(AF_INET6, client.c_str(), &bytes) != 1)
        return client;
    char text[INET6_ADDRSTRLEN] = {};
    // Must come before the cut to /64, which would put every mapped address into the one group
    // ::/64.
    if (IN6_IS_ADDR_V4MAPPED(&bytes))
        return ::inet_ntop(AF_INET, bytes.s6_addr + 12, text, sizeof text) ? text : client;
    std::fill(std::begin(bytes.s6_addr) + 8, std::end(bytes.s6_addr), 0);
    return ::inet_ntop(AF_INET6, &bytes, text, sizeof text) ? std::string(text) + "/64" : client;
}

} // namespace dravo::net
