#include "auth/user_tool.h"

#include "auth/accounts.h"
#include "auth/records.h"

#include <iostream>

namespace dravo::auth {

int manageUser(const base::Config& config, store::Database& db, const UserToolOptions& options,
               GroupDirectory* groups)
{
    if (options.role && !options.remove && !isRole(*options.role)) {
        std::cerr << "dravo user: there is no role \"" << *options.role << "\"; the roles are "
                  << roleList() << "\n";
        return 2;
    }
    std::optional<std::string> hash;
    if (options.pwd && !options.pwd->empty())
        hash = Accounts::hashPassword(config, *options.pwd);
    Accounts accounts(config, db, groups);
    if (options.remove) {
        if (!accounts.findByEmail(options.email))
            return 0;
        if (!accounts.delUser(options.email, hash)) {
            std::cerr << "dravo user: the password does not match; " << options.email
                      << " was not deleted\n";
            return 1;
        }
        return 0;
    }
    AccountChange change;
    change.pwdHash = hash;
    if (options.name && !options.name->empty())
        change.name = options.name;
    change.type = options.role;
    accounts.setUser(options.email, change);
    return 0;
}

} // namespace dravo::auth
