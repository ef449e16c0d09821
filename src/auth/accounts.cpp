/*
 * Keeps local accounts and role records in step. An account row is keyed by a random UUID, while
 * its role record and group memberships hang on a user id computed from the sign-in partner and
 * the email. Methods that start from an email therefore look up the account and derive the user id
 * separately. Reads go to the database each time; only the partner, the key for user ids and the
 * temporary prefix are held from construction.
 */
#include "auth/accounts.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/text.h"
#include "store/model.h"
#include "store/query.h"

namespace dravo::auth {

namespace {

// Treats none and the empty text alike, which is how `AccountChange` defines "not given".
bool given(const std::optional<std::string>& text)
{
    return text && !text->empty();
}

} // namespace

Accounts::Accounts(const base::Config& config, store::Database& db, GroupDirectory* groups)
    : config_(config), db_(db), groups_(groups)
{
    // The local partner stands last, so that partners added above it keep the ids of local
    // accounts unchanged.
    if (const base::Json* partners = config.find("openIdConnect.connectPartners");
        partners && partners->isObject() && !partners->members().empty())
        localPartner_ = (partners->members().end() - 1)->first;
    userNameKey_ = config.text("user.USER_NAME_KEY", "");
    tempPrefix_ = config.text("server.tempPrefix", "tmp");
}

std::string Accounts::hashPassword(const base::Config& config, std::string_view password)
{
    // The result depends on the configured key, so stored hashes match only while that key stays
    // the same.
    return base::toHex(base::hmacMd5(config.text("openIdConnectProvider.passwordKey"), password));
}

std::string Accounts::userIdFor(std::string_view partner, std::string_view email) const
{
    if (partner.empty())
        throw base::ValueError("openIdConnect.connectPartners names no sign-in partner");
    std::string text = std::string(partner) + "@" + std::string(partner) + ":" + std::string(email);
    return base::toHex(base::hmacMd5(userNameKey_, text));
}

std::optional<LocalUser> Accounts::findByEmail(std::string_view email) const
{
    return store::Query<LocalUser>(db_).filter("email =", email).get();
}

std::optional<LocalUser> Accounts::findById(std::string_view id) const
{
    return store::getByKeyName<LocalUser>(db_, id);
}

std::vector<LocalUser> Accounts::allByEmail() const
{
    return store::Query<LocalUser>(db_).order("email").all();
}

std::optional<License> Accounts::roleRecord(std::string_view userId) const
{
    if (userId.empty())
        return std::nullopt;
    return store::getByKeyName<License>(db_, userId);
}

void Accounts::setUser(const std::string& email, const AccountChange& change)
{
    // A plain password takes precedence over a ready hash. "-" is not hashed; it is handled below
    // as a removal, which applies only when no hash was given as well.
    std::optional<std::string> hash = change.pwdHash;
    if (given(change.pwd) && *change.pwd != "-")
        hash = hashPassword(config_, *change.pwd);

    LocalUser account;
    if (std::optional<LocalUser> found = findByEmail(email)) {
        // Read again by key: the query gave the first of possibly several rows.
        account = findById(found->key_name.value_or("")).value_or(*found);
    } else {
        // The same UUID serves as key and as `id`, so `findById` can read the row by key.
        std::string id = base::uuid4();
        account.key_name = id;
        account.id = id;
        account.email = email;
    }
    // Throws when there is no partner. This stands before both writes, so nothing is half saved
    // then.
    std::string userId = getId(email);
    License role = roleRecord(userId).value_or(License{});
    if (!role.stored) {
        role.key_name = userId;
        role.id = userId;
    }
    // A browser that remembers the sign-on under the old password or role does not keep it.
    const bool roleChanges = given(change.type) && role.edition != change.type;
    // Must run before the new values are assigned, since it compares with the old role. A new
    // account has no sign-ons to revoke and is skipped; for a stored one without a counter, none
    // counts as 0 and becomes 1.
    if (account.stored && (given(hash) || change.pwd == "-" || roleChanges))
        account.signonGeneration = account.signonGeneration.value_or(0) + 1;

    if (given(hash))
        account.passwordHash = hash;
    else if (change.pwd == "-")
        account.passwordHash.reset();
    if (given(change.name))
        account.name = change.name;
    store::put(db_, account);

    role.email = account.email;
    if (given(change.type))
        role.edition = change.type;
    store::put(db_, role);
}

void Accounts::forgetSignons(std::string_view accountId)
{
    if (accountId.empty())
        return;
    if (std::optional<LocalUser> account = findById(accountId)) {
        account->signonGeneration = account->signonGeneration.value_or(0) + 1;
        store::put(db_, *account);
    }
}

bool Accounts::delUser(const std::string& email, const std::optional<std::string>& pwdHash)
{
    std::optional<LocalUser> account = findByEmail(email);
    if (!account)
        return false;
    // Without a hash from the caller this check is skipped.
    if (pwdHash &&
        !base::constantTimeEqual(*pwdHash, account->passwordHash.value_or(std::string())))
        return false;
    store::remove(db_, *account);
    std::string userId = getId(email);
    if (std::optional<License> role = roleRecord(userId))
        store::remove(db_, *role);
    // Memberships are filed under the user id, not under the account's UUID.
    if (groups_)
        groups_->removeMemberships(userId);
    return true;
}

bool Accounts::verifyLicense(std::string_view userId, std::string_view role) const
{
    // Every text starts with the empty text, so without the test for an empty prefix each user id
    // would count as temporary.
    if (userId.empty() || (!tempPrefix_.empty() && userId.starts_with(tempPrefix_)))
        return false;
    if (role != "Admin")
        return true;
    std::optional<License> record = roleRecord(userId);
    return !record || record->edition == "Admin";
}

bool Accounts::isAdministrator(std::string_view userId) const
{
    // A missing record means false here, whereas `verifyLicense` answers true for "Admin" in that
    // case. The two are not interchangeable.
    std::optional<License> record = roleRecord(userId);
    return record && record->edition == "Admin";
}

} // namespace dravo::auth
