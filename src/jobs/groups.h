#pragma once

#include "auth/accounts.h"

namespace dravo::store {
class Database;
}

namespace dravo::jobs {

/// The user groups of the store as the account pages and user deletion see them. Lives as
/// long as the accounts that use it.
class GroupRecords final : public auth::GroupDirectory {
public:
    explicit GroupRecords(store::Database& db) : db_(db) {}

    std::vector<Membership> memberships(const std::string& userId) const override;
    std::vector<Group> groupsByName() const override;
    void removeMemberships(const std::string& userId) override;

private:
    store::Database& db_;
};

} // namespace dravo::jobs
