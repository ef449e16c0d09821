#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravo::web {

/// A host and port as compared: the name in lower case (an IPv6 address keeps its brackets),
/// the port as its text.
struct HostPort {
    std::string host;
    std::string port;
    bool operator==(const HostPort&) const = default;
};

/// An absolute address ("https://user@Host:8443/a/b?x=1#top") taken apart for comparison:
/// the scheme in lower case; the authority's host and port, a missing port being the scheme's
/// own; the path ("/" where it is empty), the query and the fragment without their marks.
/// `userInfo` and `fragment` are nothing where the address has none.
struct UrlParts {
    std::string scheme;
    std::optional<std::string> userInfo;
    HostPort authority;
    std::string path;
    std::string query;
    std::optional<std::string> fragment;
};

/// The port that an address of `scheme` leaves out: "443" for https, "80" for any other.
std::string defaultPort(std::string_view scheme);

/// "name", "name:8080", "[::1]:8080", a user part before "@" passed over; a missing port is
/// `fallbackPort`. Nothing for an empty host or a broken IPv6 bracket.
std::optional<HostPort> splitAuthority(std::string_view authority, std::string_view fallbackPort);

/// `url` taken apart; nothing when it has no "scheme://" or no host.
std::optional<UrlParts> splitUrl(std::string_view url);

} // namespace dravo::web
