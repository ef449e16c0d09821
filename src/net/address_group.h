#pragma once

#include <string>
#include <string_view>

namespace dravo::net {

/// The group of client addresses that one holder has, under which a bound per client counts
/// him: an IPv6 address stands for its /64 ("2001:db8:1:2::/64"), since one holder has a whole
/// /64 of them; an IPv4 address, also one that a listener for both kinds sees mapped into
/// IPv6, stands for itself ("192.0.2.7"). Any other text is its own group.
std::string addressGroup(std::string_view address);

} // namespace dravo::net
