#pragma once

#include "base/clock.h"
#include "store/database.h"
#include "store/schema.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::auth {

/// A local account: the name and password under which someone signs on at this server's own
/// sign-on page. Keyed by a random UUID (`id`); found by its e-mail address, which is compared
/// exactly and never changes once the account exists. Written only through `Accounts`.
struct LocalUser : store::Record {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> email;
    /// The password hash (`Accounts::hashPassword`); none or empty for an account without one.
    std::optional<std::string> passwordHash;
    /// Counts the revocations of the remembered sign-on: the QLX_SIGNON cookie is signed over
    /// it, so advancing it (`Accounts::forgetSignons`) makes every cookie issued before fail.
    /// None, as in accounts stored before it existed, counts as 0.
    std::optional<std::int64_t> signonGeneration;
    std::optional<base::DateTime> timestamp = base::DateTime::now();
    std::optional<base::DateTime> created = base::DateTime::now();

    static const store::Schema<LocalUser>& schema();
};

/// The roles the system knows, as the pages offer them. Role tests compare exactly, so a role
/// stored in another spelling ("admin") would admit to nothing.
inline constexpr std::array<std::string_view, 4> kRoles = {"Admin", "Device", "Operator", "User"};

/// Whether `role` is one of `kRoles`, exactly.
bool isRole(std::string_view role);

/// The roles for a refusal, "Admin, Device, Operator and User", with `conjunction` before the
/// last.
std::string roleList(std::string_view conjunction = "and");

/// The role record of a user, keyed by the user id. `edition` is the role: one of `kRoles`, or
/// none while no role is set.
struct License : store::Record {
    std::optional<std::string> id;
    std::optional<std::string> email;
    std::optional<std::string> edition;

    static const store::Schema<License>& schema();
};

/// A user who has signed in at least once, keyed by the user id. Designs of owners without one
/// count as orphans, so every sign-in makes sure it exists.
struct User : store::Record {
    std::optional<std::string> id;
    std::optional<std::string> email;
    /// Sign-ins counted at most once a day.
    std::optional<std::int64_t> loginCount;
    std::optional<base::DateTime> lastLogin = base::DateTime::now();
    std::optional<base::DateTime> timestamp = base::DateTime::now();

    static const store::Schema<User>& schema();
};

/// A client application of the authorisation server, keyed by its client id. The secret is
/// kept as its SHA-256 in hexadecimal, never as given.
struct Application : store::Record {
    std::optional<std::string> id;
    std::optional<std::string> applicationName;
    std::optional<std::string> applicationSecret;
    std::optional<std::string> owner;
    std::optional<std::string> ownerEmail;
    std::optional<std::string> redirectUrl;
    std::optional<std::string> icon;
    std::optional<std::string> description;
    /// Blank-separated scopes the client may ask for; empty for any.
    std::optional<std::string> scope;
    std::optional<base::DateTime> timestamp = base::DateTime::now();

    static const store::Schema<Application>& schema();
};

/// A refresh token, keyed by the SHA-256 of the token in hexadecimal, so that the table does
/// not hold a usable token. It outlives restarts; an access token lives in the memory cache.
struct RefreshToken : store::Record {
    std::optional<std::string> clientId;
    std::optional<std::string> user;
    std::optional<std::string> printerId;
    std::optional<std::string> scope;
    /// The local account behind `user`, when there is one: the token ends with it.
    std::optional<std::string> accountId;
    std::optional<base::DateTime> created = base::DateTime::now();

    static const store::Schema<RefreshToken>& schema();
};

/// Creates the tables of this room's records, or adds what they lack.
void createTables(store::Database& db);

} // namespace dravo::auth
