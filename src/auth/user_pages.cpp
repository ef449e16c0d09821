/*
 * Serves the pages that list, edit and delete local accounts. The work is done in prepare, which
 * returns true after filling template_values for a page, and false once it has redirected or
 * refused. The base prepare runs first and may end the request; after it, rights are decided from
 * userId, which may be empty. UserEditHandler saves what it is sent and falls back on the shared
 * fillForm when the role is unknown.
 */
#include "auth/user_pages.h"

#include "auth/accounts.h"
#include "auth/web_forms.h"
#include "base/log.h"
#include "base/text.h"

#include <set>

namespace dravo::auth {

namespace {

base::Logger& log()
{
    return base::logger("userlist");
}

base::Json groupJson(const GroupDirectory::Group& group)
{
    return base::JsonObject{
        {"id", group.id}, {"name", group.name}, {"description", group.description}};
}

} // namespace

Accounts& AccountPage::accounts() const
{
    return service<Accounts>();
}

bool AccountPage::callerIsAdministrator() const
{
    return userId && accounts().isAdministrator(*userId);
}

// Takes the caller from currentUser and clears userId when nobody is signed in, so that no earlier
// value decides the rights in the base post.
void AccountPage::postWithoutSignIn(const web::RouteArgs& args)
{
    if (const std::optional<web::SignedInUser>& user = currentUser())
        userId = user->id;
    else
        userId.reset();
    BaseRequestHandler::post(args);
}

bool UserListRequestHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    if (!callerIsAdministrator()) {
        refuseRole("Admin");
        return false;
    }
    base::Json users = base::Json::array();
    for (const LocalUser& account : accounts().allByEmail()) {
        const std::string email = account.email.value_or("");
        const std::string id = accounts().getId(email);
        // The type has three forms: empty text without a role record, null for a record without an
        // edition, and otherwise the edition.
        base::Json type = "";
        if (std::optional<License> role = accounts().roleRecord(id))
            type = role->edition ? base::Json(*role->edition) : base::Json();
        users.push(base::JsonObject{
            {"email", email},
            {"username", account.name ? base::Json(*account.name) : base::Json()},
            {"created", account.created ? account.created->toSecondsText() : std::string()},
            {"id", id},
            {"type", type}});
    }
    template_values["users"] = std::move(users);
    return true;
}

bool UserEditRequestHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    return fillForm(!request().get("addUser").empty());
}

bool UserEditRequestHandler::fillForm(bool adding)
{
    base::Json roles = base::Json::array();
    // Each role becomes a pair of its untranslated name and its translated label.
    for (std::string_view role : kRoles)
        roles.push(base::JsonArray{std::string(role), _(role)});
    template_values["roles"] = std::move(roles);

    if (adding) {
        template_values["email"] = request().get("email");
        template_values["username"] = request().get("username");
        template_values["addUserTitle"] = _("Add User");
        template_values["showGroups"] = false;
        template_values["addUser"] = true;
        template_values["isAdmin"] = callerIsAdministrator();
        return true;
    }
    template_values["addUserTitle"] = _("Edit User");
    // Past this test userId is known to hold a value, and the lines below dereference it without
    // asking again. A caller without a role record is sent to the start page.
    std::optional<License> own = userId ? accounts().roleRecord(*userId) : std::nullopt;
    if (!own) {
        response().redirect("/");
        return false;
    }
    const bool admin = own->edition == "Admin";
    template_values["showGroups"] = admin;
    template_values["isAdmin"] = admin;

    std::string accountId;
    const std::string chosen = request().get("email");
    // An administrator who names no e-mail address gets the own account, too.
    if (admin && !chosen.empty()) {
        template_values["email"] = chosen;
        template_values["username"] = request().get("username");
        template_values["type"] = request().get("type");
        accountId = accounts().getId(chosen);
    } else {
        // Anybody but an administrator sees the own account, whatever the parameters say.
        accountId = *userId;
        template_values["email"] = own->email.value_or("");
        template_values["type"] = own->edition ? base::Json(*own->edition) : base::Json();
        if (std::optional<LocalUser> account = accounts().findByEmail(own->email.value_or("")))
            template_values["username"] = account->name ? base::Json(*account->name) : base::Json();
    }
    template_values["userId"] = accountId;
    // The navigation marks "My account" only on the caller's own form.
    template_values["ownAccount"] = accountId == *userId;
    template_values["passwordHash"] = "";

    base::Json groups = base::Json::array();
    base::Json newGroups = base::Json::array();
    // For anybody but an administrator, and without a group directory, both group lists stay
    // empty.
    if (GroupDirectory* directory = admin ? accounts().groups() : nullptr) {
        std::set<std::string> member;
        // Each listed membership enters the set, even one whose member flag is false. With
        // memberships in A (true) and B (false) and groups A, B and C, the form gets A and B as
        // groups and C as a new group.
        for (const GroupDirectory::Membership& m : directory->memberships(accountId)) {
            member.insert(m.group.id);
            base::Json entry = groupJson(m.group);
            entry["member"] = m.member;
            groups.push(std::move(entry));
        }
        for (const GroupDirectory::Group& group : directory->groupsByName())
            if (!member.contains(group.id))
                newGroups.push(groupJson(group));
    }
    template_values["groups"] = std::move(groups);
    template_values["newGroups"] = std::move(newGroups);
    template_values["cont"] =
        request().path() +
        (request().queryString().empty() ? std::string() : "?" + request().queryString());
    return true;
}

bool UserEditHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    const std::string email = request().get("email");
    const std::string password = request().get("password");
    if (callerIsAdministrator()) {
        const std::string type = request().get("type");
        // An empty role keeps the account's; any other must be one the system knows.
        if (!type.empty() && !isRole(type)) {
            log().info("Account {} not saved: there is no role \"{}\"", email, type);
            response().setStatus(422);
            // The role from the request is put in last, so a placeholder written inside it stays
            // plain text.
            template_values["roleError"] =
                base::replaceAll(base::replaceAll(_("There is no role \"%(role)s\"; the roles "
                                                    "are %(roles)s."),
                                                  "%(roles)s", roleList(_("and"))),
                                 "%(role)s", type);
            // The form comes back for adding when the address has no account yet, and for editing
            // otherwise.
            return fillForm(!accounts().findByEmail(email));
        }
        AccountChange change;
        change.name = request().get("username");
        change.pwd = password;
        change.type = type;
        accounts().setUser(email, change);
        response().redirect("/userlist");
        return false;
    }
    // Other callers can change just their own password: name and role from the request are not
    // copied. The test for an empty userId keeps two empty ids from counting as the same account.
    if (userId && !userId->empty() && *userId == accounts().getId(email)) {
        AccountChange change;
        change.pwd = password;
        accounts().setUser(email, change);
    }
    response().redirect("/");
    return false;
}

// Only hands the address to the page; UserDeleteHandler does the deleting, after checking the
// role.
bool UserDeleteRequestHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    template_values["email"] = request().get("email");
    return true;
}

bool UserDeleteHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    if (!callerIsAdministrator()) {
        refuseRole("Admin");
        return false;
    }
    accounts().delUser(request().get("email"));
    response().redirect("/userlist");
    return false;
}

} // namespace dravo::auth
