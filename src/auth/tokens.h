#pragma once

#include "base/json.h"

#include <optional>
#include <string>
#include <utility>

namespace dravo::base {
class Config;
}

namespace dravo::store {
class Database;
class MemoryCache;
} // namespace dravo::store

namespace dravo::auth {

class Accounts;

/// The memory-cache version of access tokens, and their namespace.
inline constexpr const char* kWebserviceVersion = "1";
inline constexpr const char* kTokenSpace = "OAuth2";

/// Whom a token was issued to and what it may do.
struct TokenGrant {
    std::string clientId;
    /// The user id the token acts for.
    std::string user;
    /// The printer named when the token was issued, or none.
    std::optional<std::string> printerId;
    /// Blank-separated scopes.
    std::string scope;
    /// The local account behind `user`, when there is one: the token ends with it.
    std::string accountId;

    base::Json toJson() const;
    static TokenGrant fromJson(const base::Json& value);
};

/// A new access token for `grant`, valid for 3600 seconds (kept 15 seconds longer, so that a
/// client that renews on the hour never holds a dead token). Gives the token and its lifetime.
std::pair<std::string, int> createAccessToken(store::MemoryCache& cache, const TokenGrant& grant);

/// The grant of a live access token whose local account, if any, still exists.
std::optional<TokenGrant> findAccessToken(store::MemoryCache& cache, const Accounts& accounts,
                                          const std::string& token);

/// A new refresh token for `grant`, stored as its SHA-256 so that the table holds no usable
/// token. It lasts until its account or client goes.
std::string createRefreshToken(store::Database& db, const TokenGrant& grant);
/// The grant of a refresh token whose local account, if any, still exists.
std::optional<TokenGrant> findRefreshToken(store::Database& db, const Accounts& accounts,
                                           const std::string& token);

/// Registers or replaces the client application `clientId` (a fresh UUID when empty) with
/// `clientSecret` (a fresh one when empty), kept as its SHA-256. Gives id and secret.
std::pair<std::string, std::string>
createApplication(store::Database& db, const std::string& applicationName,
                  const std::string& description, const std::string& icon, const std::string& owner,
                  const std::string& email, const std::string& redirectUrl,
                  std::string clientId = "", std::string clientSecret = "",
                  const std::string& scope = "");

/// SHA-256 in lower-case hexadecimal, the stored form of secrets and refresh tokens.
std::string secretDigest(std::string_view secret);

} // namespace dravo::auth
