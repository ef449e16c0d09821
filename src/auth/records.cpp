/*
 * Maps each record type of the sign-in side to its table by pairing column names with members, and
 * creates those tables from the same mappings. It also holds the two helpers that test and spell
 * out the fixed role names. A column name here is what is stored, so renaming one is a change to
 * the database and not just to the code.
 */
#include "auth/records.h"

#include "store/model.h"

#include <algorithm>

namespace dravo::auth {

using store::AutoNow;
using store::AutoNowAdd;

// Built at the first call and kept for the life of the program; C++ makes that first construction
// thread-safe. The other `schema` functions work the same way, which lets callers keep pointers to
// the result.
const store::Schema<LocalUser>& LocalUser::schema()
{
    static const store::Schema<LocalUser> s(
        "LocalUser", {
                         {"id", &LocalUser::id},
                         {"name", &LocalUser::name},
                         {"email", &LocalUser::email},
                         {"passwordHash", &LocalUser::passwordHash},
                         {"signonGeneration", &LocalUser::signonGeneration, store::NotIndexed},
                         {"timestamp", &LocalUser::timestamp, AutoNow},
                         {"created", &LocalUser::created, AutoNowAdd},
                     });
    return s;
}

// Has no time columns, so the table does not tell when a role was set.
const store::Schema<License>& License::schema()
{
    static const store::Schema<License> s("License", {
                                                         {"id", &License::id},
                                                         {"email", &License::email},
                                                         {"edition", &License::edition},
                                                     });
    return s;
}

// The time stamps differ from those of `LocalUser`: here `timestamp` carries `AutoNowAdd`, the
// mark that `created` has there, and `lastLogin` carries `AutoNow`. Code that handles both records
// cannot treat `timestamp` as the same thing.
const store::Schema<User>& User::schema()
{
    static const store::Schema<User> s("User", {
                                                   {"id", &User::id},
                                                   {"email", &User::email},
                                                   {"loginCount", &User::loginCount},
                                                   {"lastLogin", &User::lastLogin, AutoNow},
                                                   {"timestamp", &User::timestamp, AutoNowAdd},
                                               });
    return s;
}

// The icon and the description are marked as not indexed; they are for display, while the other
// columns keep the default.
const store::Schema<Application>& Application::schema()
{
    static const store::Schema<Application> s(
        "Application", {
                           {"id", &Application::id},
                           {"applicationName", &Application::applicationName},
                           {"applicationSecret", &Application::applicationSecret},
                           {"owner", &Application::owner},
                           {"ownerEmail", &Application::ownerEmail},
                           {"redirectUrl", &Application::redirectUrl},
                           {"icon", &Application::icon, store::NotIndexed},
                           {"description", &Application::description, store::NotIndexed},
                           {"scope", &Application::scope},
                           {"timestamp", &Application::timestamp, AutoNowAdd},
                       });
    return s;
}

// Unlike the records above it has no `id` column: the hash of the token is held only as the
// record's key.
const store::Schema<RefreshToken>& RefreshToken::schema()
{
    static const store::Schema<RefreshToken> s("RefreshToken",
                                               {
                                                   {"clientId", &RefreshToken::clientId},
                                                   {"user", &RefreshToken::user},
                                                   {"printerId", &RefreshToken::printerId},
                                                   {"scope", &RefreshToken::scope},
                                                   {"accountId", &RefreshToken::accountId},
                                                   {"created", &RefreshToken::created, AutoNowAdd},
                                               });
    return s;
}

void createTables(store::Database& db)
{
    // The schemas have different types and are gathered through their common base. A new record
    // type must be added to this list, or `createTables` will not create its table.
    const store::TableSchema* all[] = {&LocalUser::schema(), &License::schema(), &User::schema(),
                                       &Application::schema(), &RefreshToken::schema()};
    for (const store::TableSchema* schema : all)
        store::createTable(db, *schema);
}

bool isRole(std::string_view role)
{
    // Compares whole texts, so the empty text and "admin" are both refused.
    return std::find(kRoles.begin(), kRoles.end(), role) != kRoles.end();
}

std::string roleList(std::string_view conjunction)
{
    std::string list;
    for (std::size_t i = 0; i < kRoles.size(); ++i) {
        // With the four roles and "and", the steps append "Admin", ", Device", ", Operator" and "
        // and User". The test for the last entry comes first so that it gets the conjunction and
        // not a comma. This relies on `kRoles` having at least two entries, since a sole one would
        // get the conjunction in front.
        if (i + 1 == kRoles.size())
            list += " " + std::string(conjunction) + " ";
        else if (i != 0)
            list += ", ";
        list += kRoles[i];
    }
    return list;
}

} // namespace dravo::auth
