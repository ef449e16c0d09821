/*
 * Serves the page on which an administrator hands a design to another owner. `prepare` settles who
 * may go on and fills `template_values` with the record's id and the users on offer. `post` runs
 * it first and then checks the chosen user against that same `users` object before it writes.
 */
#include "designs/assign_user.h"

#include "auth/records.h"
#include "base/text.h"
#include "designs/design_store.h"
#include "records/design.h"
#include "store/model.h"
#include "store/query.h"

namespace dravo::designs {

bool AssignUserHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    if (!callerIsAdministrator()) {
        refuseRole("Admin");
        return false;
    }
    template_values["id"] = request().get("id");
    // Keyed by license id, or by key name where a license has no id; a later license under the
    // same key replaces the earlier one.
    base::Json users = base::Json::object();
    for (const char* role : {"Admin", "User"})
        for (const auth::License& license :
             store::Query<auth::License>(service<store::Database>()).filter("edition =", role))
            users[license.id.value_or(license.key_name.value_or(""))] =
                base::JsonObject{{"id", license.id.value_or(license.key_name.value_or(""))},
                                 {"email", license.email.value_or("")},
                                 {"edition", license.edition.value_or("")}};
    template_values["users"] = std::move(users);
    return true;
}

void AssignUserHandler::post(const web::RouteArgs& args)
{
    begin(args);
    if (const std::optional<web::SignedInUser>& user = currentUser())
        userId = user->id;
    if (!prepare())
        return;
    // Only an offered user may become the owner: an empty or unknown one would lose the design.
    const std::string user = request().get("user");
    // The empty case needs its own test: a license with neither id nor key name is filed under "",
    // so `contains` alone could accept it.
    if (user.empty() || !template_values.at("users").contains(user)) {
        response().setStatus(422);
        template_values["error"] =
            user.empty() ? _("Choose the user who becomes the owner.")
                         : base::replaceAll(_("There is no user \"%(user)s\" with the role Admin "
                                              "or User. Choose one of those below."),
                                            "%(user)s", user);
        doGet();
        return;
    }
    auto& db = service<store::Database>();
    // An `id` without a record writes nothing and still ends in the redirect.
    if (auto design = store::getByKeyName<records::Design>(db, request().get("id"))) {
        design->owner = user;
        design->parentDesign = "";
        DesignStore(services()).put(*design);
    }
    response().redirect("/designlist");
}

} // namespace dravo::designs
