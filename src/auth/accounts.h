#pragma once

#include "auth/records.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::base {
class Config;
}

namespace dravo::store {
class Database;
}

namespace dravo::auth {

/// The user groups as the account pages see them. The groups room provides it through
/// `web::Services`; without one, accounts have no memberships.
class GroupDirectory {
public:
    struct Group {
        std::string id;
        std::string name;
        std::string description;
    };
    struct Membership {
        /// The membership record's own id.
        std::string member;
        Group group;
    };

    virtual ~GroupDirectory() = default;
    /// The memberships of `userId` whose group still exists, in stored order.
    virtual std::vector<Membership> memberships(const std::string& userId) const = 0;
    /// Every group, by name.
    virtual std::vector<Group> groupsByName() const = 0;
    /// Deletes every membership of `userId`.
    virtual void removeMemberships(const std::string& userId) = 0;
};

/// What `Accounts::setUser` changes; an empty text counts as not given.
struct AccountChange {
    /// A ready password hash, as the command-line tool hands it on.
    std::optional<std::string> pwdHash;
    std::optional<std::string> name;
    /// A password to hash; "-" removes the password.
    std::optional<std::string> pwd;
    /// The role.
    std::optional<std::string> type;
};

/// The local accounts and the role records: the only writer of both. Nothing is cached, so a
/// change made by another process (the `user` verb) holds at the next request.
class Accounts {
public:
    /// Reads the partner table `openIdConnect.connectPartners` once: its last partner is the
    /// one local accounts sign in through. Without a partner, user ids cannot be made: every
    /// call that needs one is a ValueError.
    Accounts(const base::Config& config, store::Database& db, GroupDirectory* groups = nullptr);

    /// The hexadecimal HMAC-MD5 of `password` under `openIdConnectProvider.passwordKey`.
    static std::string hashPassword(const base::Config& config, std::string_view password);

    /// The user id of someone signed in through `partner` with `email`.
    std::string userIdFor(std::string_view partner, std::string_view email) const;
    /// The user id of the local account `email`.
    std::string getId(std::string_view email) const { return userIdFor(localPartner_, email); }
    /// The partner that local accounts sign in through.
    const std::string& localPartner() const { return localPartner_; }

    /// Creates or changes the account of `email` and its role record; see `AccountChange`.
    /// Setting or removing the password, and changing the role, also forget the account's
    /// remembered sign-ons (`forgetSignons`).
    void setUser(const std::string& email, const AccountChange& change);
    /// Advances the sign-on generation of the account `accountId`, so that no remembered
    /// sign-on issued for it before signs in again. Nothing when there is no such account.
    void forgetSignons(std::string_view accountId);
    /// Deletes the account of `email` with its role record and memberships, when there is one
    /// and `pwdHash` is not given or matches. False when nothing was deleted.
    bool delUser(const std::string& email, const std::optional<std::string>& pwdHash = {});

    /// The first account with exactly this e-mail address.
    std::optional<LocalUser> findByEmail(std::string_view email) const;
    std::optional<LocalUser> findById(std::string_view id) const;
    /// Every account by e-mail address.
    std::vector<LocalUser> allByEmail() const;
    std::optional<License> roleRecord(std::string_view userId) const;

    /// The role test. False for an empty or temporary user id; otherwise true for any role but
    /// "Admin", and for "Admin" true when the role record says so or there is none.
    bool verifyLicense(std::string_view userId, std::string_view role) const;
    /// Whether a role record for `userId` exists and says "Admin".
    bool isAdministrator(std::string_view userId) const;

    store::Database& database() const { return db_; }
    GroupDirectory* groups() const { return groups_; }

private:
    const base::Config& config_;
    store::Database& db_;
    GroupDirectory* groups_;
    std::string localPartner_;
    std::string userNameKey_;
    std::string tempPrefix_;
};

} // namespace dravo::auth
