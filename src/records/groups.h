#pragma once

#include "base/clock.h"
#include "records/printer.h"
#include "store/database.h"
#include "store/schema.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravo::records {

/// A user group. A record whose `owner` is a group's `id` belongs to every member of the
/// group. Keyed by `id`, a random UUID made when the group is created.
struct UserGroup : store::Record {
    std::optional<std::string> id;
    /// Shown in lists, which sort by it.
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<base::DateTime> created = base::DateTime::now();
    /// UTC time of the last store, set by every `put`.
    std::optional<base::DateTime> lastChange = base::DateTime::now();
    /// The user who created the group.
    std::optional<std::string> owner;

    /// A new group under a fresh id.
    static UserGroup make(std::string owner);

    static const store::Schema<UserGroup>& schema();
};

/// One membership of one user in one group, keyed by `id`, a random UUID made when the member
/// is added; never changed afterwards. Neither `groupId` nor `userId` is checked by the store,
/// and nothing stops the same user from being recorded twice in a group.
struct GroupMember : store::Record {
    std::optional<std::string> id;
    /// The `id` of the `UserGroup`.
    std::optional<std::string> groupId;
    std::optional<std::string> userId;
    std::optional<base::DateTime> created = base::DateTime::now();
    /// The user who added the member.
    std::optional<std::string> owner;

    /// A new membership of `userId` in `groupId` under a fresh id.
    static GroupMember make(std::string groupId, std::string userId, std::string owner);

    static const store::Schema<GroupMember>& schema();
};

/// A print route: jobs whose selection key equals `criteria` are made with `design`, for
/// `user`, on `printer`. Keyed by `id`, a random UUID made when the route is first stored;
/// `design`, `user` and `printer` hold what was posted and are not checked.
struct Route : store::Record {
    std::optional<std::string> id;
    /// Route lists sort by it.
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<base::DateTime> created = base::DateTime::now();
    /// UTC time of the last store, set by every `put`.
    std::optional<base::DateTime> lastChange = base::DateTime::now();
    /// The user who created the route; edits leave it.
    std::optional<std::string> owner;
    /// The id of a label design.
    std::optional<std::string> design;
    /// The user the route's jobs are submitted for.
    std::optional<std::string> user;
    /// The id of the `Printer` the route's jobs go to.
    std::optional<std::string> printer;
    /// The selection key, compared as a whole.
    std::optional<std::string> criteria;

    /// A new route under a fresh id.
    static Route make(std::string owner);

    static const store::Schema<Route>& schema();
};

/// A member of a group: the member's user id and the membership's `id`.
struct Membership {
    std::string userId;
    std::string memberId;
    bool operator==(const Membership&) const = default;
};

/// The members of group `groupId`, one a membership record in the store's order (a user
/// recorded twice comes twice). Everything is read before the call returns, so the caller may
/// delete each membership as it goes.
std::vector<Membership> getGroupMembers(store::Database& db, const std::string& groupId);

/// The owner values that stand for `userId`: `userId` itself first when `includeUser` is true
/// (whatever it holds, also ""), then the `groupId` of each of the user's memberships in the
/// store's order, twice for a group the user is recorded in twice. A membership without a
/// group names no owner and is passed over.
std::vector<std::string> getGroups(store::Database& db, const std::string& userId,
                                   bool includeUser = false);

/// The printers `userId` may print on: his own, then those of each of his groups in the order
/// of `getGroups` (twice for a group he is recorded in twice). Printers owned by nobody (null or
/// "") never come for a user with an id.
std::vector<Printer> getUserPrinters(store::Database& db, const std::string& userId);

} // namespace dravo::records
