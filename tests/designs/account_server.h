/*
 * Sets up a design server whose requests can act for real local accounts, either by account id or
 * by access token. The constructor creates the account tables, then the account store, then the
 * accounts, and finally an application with the two routes used by the tests. Account ids tie the
 * parts together: the same id keys the role and goes into the token's grant.
 */
#pragma once

#include "auth/accounts.h"
#include "auth/records.h"
#include "auth/tokens.h"
#include "designs/design_fixture.h"

#include <memory>
#include <string>

namespace dravo::testing {

inline base::Json accountConfig()
{
    base::Json tree = designConfig();
    tree["openIdConnect"] = base::parseJson(
        R"({"connectPartners": {"local": {"name": "DRAVO", "auth": "/signon", "client_id": "c",
                                          "client_secret": "s"}}})");
    tree["openIdConnectProvider"] = base::parseJson(R"({"passwordKey": "password-key"})");
    return tree;
}

/// The design server with local accounts (an Admin, two users and an operator) and the pages
/// that need them.
class AccountServer : public DesignServer {
public:
    AccountServer() : DesignServer(accountConfig())
    {
        // The tables must exist before the loop below stores accounts in them.
        auth::createTables(db);
        accounts = std::make_unique<auth::Accounts>(config, db);
        services.provide(*accounts);
        for (const auto& [email, role] :
             {std::pair{"boss@x", "Admin"}, std::pair{"ann@x", "User"}, std::pair{"bob@x", "User"},
              std::pair{"op@x", "Operator"}}) {
            auth::AccountChange change;
            change.pwd = "pw";
            change.type = role;
            accounts->setUser(email, change);
            // Roles are keyed by the account's id, which exists only after setUser has stored the
            // account.
            identity.roles[accounts->getId(email)] = role;
        }
        app = std::make_unique<web::Application>(
            web::RouteList{{"/assignUser", "assign.AssignUserHandler"},
                           {"/copyToMe", "design.CopyToMeHandler"}},
            registry, services);
    }

    std::string id(const std::string& email) const { return accounts->getId(email); }

    /// An access token that acts for the account `email`.
    std::string token(const std::string& email)
    {
        auth::TokenGrant grant;
        grant.clientId = "test-client";
        grant.user = id(email);
        // The lookup result is dereferenced unchecked, so `email` must belong to an account made
        // in the constructor.
        grant.accountId = accounts->findByEmail(email)->key_name.value_or("");
        return auth::createAccessToken(cache, grant).first;
    }

    std::unique_ptr<auth::Accounts> accounts;
};

} // namespace dravo::testing
