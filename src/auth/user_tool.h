#pragma once

#include <optional>
#include <string>

namespace dravo::base {
class Config;
}

namespace dravo::store {
class Database;
}

namespace dravo::auth {

class GroupDirectory;

/// The options of the `user` verb.
struct UserToolOptions {
    std::string email;
    std::optional<std::string> name;
    std::optional<std::string> pwd;
    std::optional<std::string> role;
    bool remove = false;
};

/// Creates, changes or deletes one local account with its role record, as the `user` verb
/// does. Gives the exit code: 0 when done (also when there was nothing to delete), 1 with one
/// line on standard error when `--delete` was refused for a wrong password, 2 with one line
/// naming the known roles for a role that is not one of `kRoles` (exactly), before anything is
/// touched. A deleted user leaves the groups of `groups`. Failures of the store pass through.
int manageUser(const base::Config& config, store::Database& db, const UserToolOptions& options,
               GroupDirectory* groups = nullptr);

} // namespace dravo::auth
