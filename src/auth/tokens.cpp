/*
 * Issues OAuth tokens and looks them up again. Access tokens live in the memory cache as JSON
 * under the token itself and expire there; refresh tokens and client secrets go into the database
 * as SHA-256 digests, so their plain text leaves only in the return value. Both lookups give the
 * grant only while the local account behind it, if any, can still be found, which ends a token
 * without deleting its record.
 */
#include "auth/tokens.h"

#include "auth/accounts.h"
#include "auth/records.h"
#include "base/crypto.h"
#include "base/text.h"
#include "store/memory_cache.h"
#include "store/model.h"

#include <chrono>

namespace dravo::auth {

namespace {

constexpr int kTokenSeconds = 3600;

// A grant with an empty accountId has no local account to lose and passes without a lookup.
bool accountLives(const Accounts& accounts, const TokenGrant& grant)
{
    return grant.accountId.empty() || accounts.findById(grant.accountId).has_value();
}

} // namespace

base::Json TokenGrant::toJson() const
{
    return base::JsonObject{{"clientId", clientId},
                            {"user", user},
                            {"printerId", printerId ? base::Json(*printerId) : base::Json()},
                            {"scope", scope},
                            {"accountId", accountId}};
}

TokenGrant TokenGrant::fromJson(const base::Json& value)
{
    TokenGrant grant;
    grant.clientId = value.get("clientId", "");
    grant.user = value.get("user", "");
    // A grant without a printer is written as null, which is not text, so it comes back as none
    // and not as an empty name.
    if (const base::Json* printer = value.find("printerId"); printer && printer->isText())
        grant.printerId = printer->text();
    grant.scope = value.get("scope", "");
    grant.accountId = value.get("accountId", "");
    return grant;
}

std::string secretDigest(std::string_view secret)
{
    return base::toHex(base::sha256(secret));
}

std::pair<std::string, int> createAccessToken(store::MemoryCache& cache, const TokenGrant& grant)
{
    std::string token = base::uuid4();
    cache.set(kTokenSpace, token, base::toJson(grant.toJson()),
              std::chrono::seconds(kTokenSeconds + 15), kWebserviceVersion);
    return {token, kTokenSeconds};
}

std::optional<TokenGrant> findAccessToken(store::MemoryCache& cache, const Accounts& accounts,
                                          const std::string& token)
{
    if (token.empty())
        return std::nullopt;
    std::optional<store::CacheValue> value = cache.get(kTokenSpace, token, kWebserviceVersion);
    if (!value || !std::holds_alternative<std::string>(*value))
        return std::nullopt;
    TokenGrant grant = TokenGrant::fromJson(base::parseJson(std::get<std::string>(*value)));
    if (!accountLives(accounts, grant))
        return std::nullopt;
    return grant;
}

std::string createRefreshToken(store::Database& db, const TokenGrant& grant)
{
    std::string token = base::randomToken(40);
    RefreshToken record;
    // The digest is the key name, so findRefreshToken hashes the token it is given and fetches the
    // row by that. Changing secretDigest would orphan the stored tokens, and the stored
    // application secrets would no longer match.
    record.key_name = secretDigest(token);
    record.clientId = grant.clientId;
    record.user = grant.user;
    record.printerId = grant.printerId;
    record.scope = grant.scope;
    record.accountId = grant.accountId;
    store::put(db, record);
    return token;
}

std::optional<TokenGrant> findRefreshToken(store::Database& db, const Accounts& accounts,
                                           const std::string& token)
{
    if (token.empty())
        return std::nullopt;
    std::optional<RefreshToken> record = store::getByKeyName<RefreshToken>(db, secretDigest(token));
    if (!record)
        return std::nullopt;
    TokenGrant grant;
    grant.clientId = record->clientId.value_or("");
    grant.user = record->user.value_or("");
    grant.printerId = record->printerId;
    grant.scope = record->scope.value_or("");
    grant.accountId = record->accountId.value_or("");
    if (!accountLives(accounts, grant))
        return std::nullopt;
    return grant;
}

std::pair<std::string, std::string>
createApplication(store::Database& db, const std::string& applicationName,
                  const std::string& description, const std::string& icon, const std::string& owner,
                  const std::string& email, const std::string& redirectUrl, std::string clientId,
                  std::string clientSecret, const std::string& scope)
{
    if (clientId.empty())
        clientId = base::uuid4();
    // An empty secret gets a fresh UUID even when the application already exists, so registering
    // it again without its secret replaces the old one.
    if (clientSecret.empty())
        clientSecret = base::uuid4();
    // An existing row is loaded and overwritten field by field, with an empty icon or scope too;
    // only a new one is given its key name and id.
    Application app = store::getByKeyName<Application>(db, clientId).value_or(Application{});
    if (!app.stored) {
        app.key_name = clientId;
        app.id = clientId;
    }
    app.applicationName = applicationName;
    app.applicationSecret = secretDigest(clientSecret);
    app.owner = owner;
    app.redirectUrl = redirectUrl;
    app.icon = icon;
    app.description = description;
    app.ownerEmail = email;
    app.scope = scope;
    store::put(db, app);
    return {clientId, clientSecret};
}

} // namespace dravo::auth
