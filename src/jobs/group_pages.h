#pragma once

#include "jobs/page_redirects.h"
#include "web/json_request_handler.h"

namespace dravo::jobs {

/// "/groupList": every group as JSON (`id`, `name`, `description`, `created`, `lastChange`,
/// the times as "YYYY-MM-DDTHH:MM:SS"), in the store's order. No sign-in, answered to callers
/// of any origin, and never from the page cache, so that a change shows at once.
class GroupListHandler : public web::JsonRequestHandler {
public:
    GroupListHandler() { cacheable = false; }

protected:
    base::Json proc() override;
};

/// "/showGroupList": the page of all groups ("grouplist.html", `groups`).
class ShowGroupListHandler : public web::UserRequestHandler {
public:
    ShowGroupListHandler()
    {
        templateName = "grouplist.html";
        cacheable = false;
    }

protected:
    bool prepare() override;
};

/// "/group": GET shows the group `id` with its members and the users, printers and base
/// stations that may be added ("group.html"); without a known `id` it is the form of a new
/// group. POST creates a group (then shows it) or renames the group `id` (then lists all).
class GroupHandler : public web::UserRequestHandler {
public:
    GroupHandler()
    {
        templateName = "group.html";
        cacheable = false;
    }

protected:
    bool prepare() override;
    void post(const web::RouteArgs& args) override;
};

/// "/addGroupMember" (`id`, `user`, `cont`): makes `user` a member of the group `id`, unless
/// he is one already, and continues to `cont` when that is an address of this server.
class AddMemberHandler : public PostOnlyHandler {
protected:
    bool prepare() override;
};

/// "/removeGroupMember" (`member`, `id`, `cont`): deletes the membership `member`, or the
/// membership in group `id` of the user whose id `member` is. 422 in words when it names
/// neither.
class RemoveMemberHandler : public PostOnlyHandler {
protected:
    bool prepare() override;
};

/// "/deleteGroup" (`id`): deletes the group's memberships one by one, then the group. What
/// else names the group (printers, stations, jobs, routes) keeps its id.
class DeleteGroupHandler : public PostOnlyHandler {
protected:
    bool prepare() override;
};

} // namespace dravo::jobs
