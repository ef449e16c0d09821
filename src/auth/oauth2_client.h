#pragma once

#include "net/http_client.h"

#include <mutex>
#include <optional>
#include <string>

namespace dravo::auth {

/// What an `OAuth2` client starts from; empty texts count as not given.
struct OAuth2Settings {
    std::string clientId;
    std::string clientSecret;
    /// The token endpoint.
    std::string authUrl;
    std::string accessToken;
    std::string refreshToken;
    /// An authorisation code to exchange once.
    std::string code;
    /// When set, the token goes into this query parameter instead of a header.
    std::string paramName;
    std::string headerName = "Authorization";
    std::string headerPrefix = "Bearer ";
    std::string redirectUri;
};

/// A client of an OAuth2 token endpoint that authorises outgoing requests: it exchanges a code
/// or a refresh token for an access token, keeps the token until it expires, and renews it
/// once when a service answers 403. Any thread may use one object.
class OAuth2 {
public:
    explicit OAuth2(OAuth2Settings settings);

    /// The access token: the one held while it has not expired, else a new one from the token
    /// endpoint (by refresh token when one is held, else by code). "" without client id,
    /// secret or endpoint; nothing when the exchange failed and no token was held. Throws
    /// ValueError for a 200 answer without `access_token` or `expires_in`, and SystemError
    /// when the endpoint cannot be reached.
    std::optional<std::string> getAccessToken();
    /// The refresh token given, or the one of the last answer that carried one.
    std::optional<std::string> refreshToken() const;

    /// Adds the token to `request`; throws Error when none can be had, so that the request is
    /// not sent without.
    void authorize(net::HttpClientRequest& request);
    /// Sends `request` with the token. An answer 403 drops the token and, when a refresh token
    /// is held, the request goes once more with a new one.
    net::HttpClientResponse fetch(net::HttpClientRequest request);

private:
    std::optional<std::string> tokenLocked();

    mutable std::mutex mutex_;
    OAuth2Settings settings_;
    std::optional<std::string> accessToken_;
    std::optional<double> expires_;
};

} // namespace dravo::auth
