/*
 * Answers one folder of a user as JSON, for a browser session and for a bearer token. Both entry
 * points first settle whose folder is meant and then share `folderContents`, which queries, sorts
 * and describes the records. A `forUser` from a caller who is no Admin is ignored without an
 * error, and the caller's own folder is answered.
 */
#include "designs/folder_list_handlers.h"

#include "base/config.h"
#include "designs/design_store.h"
#include "designs/identity.h"
#include "records/design.h"
#include "store/query.h"
#include "web/identity.h"
#include "web/services.h"

#include <algorithm>

namespace dravo::designs {

base::Json folderContents(const web::Services& services, const std::string& userId,
                          const std::string& parent)
{
    std::vector<records::Design> records =
        store::Query<records::Design>(services.get<store::Database>())
            .filter("owner =", userId)
            .filter("parentDesign =", parent)
            .filter("status !=", records::design_status::Deleted)
            .without("code") // a folder's list shows names: many large designs are not read
            .without("preview")
            .all();
    // Names compare byte by byte, so "Zebra" stands before "apple", and a record without a name
    // comes first in its group. Equal names keep the order in which the query gave them.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        const bool aFolder = a.is(records::design_status::Folder);
        const bool bFolder = b.is(records::design_status::Folder);
        // Only a pair of different kinds is decided here; two folders, or two other records, go on
        // to the comparison by name.
        if (aFolder != bFolder)
            return aFolder;
        return a.name.value_or("") < b.name.value_or("");
    });
    base::Json list = base::Json::array();
    // Each entry is the design's change message, with the extension of its content, by
    // which the page tells the data files that the spreadsheet editor opens.
    for (const records::Design& design : records) {
        base::Json entry = changeMessage(design);
        entry["extension"] = design.extension ? base::Json(*design.extension) : base::Json();
        // Set only when true, so a page must read a missing "untitled" as false.
        if (isUntitled(design))
            entry["untitled"] = true;
        list.push(std::move(entry));
    }
    base::Json answer = base::Json::object();
    // Derived from the same `userId` as the query, so an Admin who names another user gets that
    // user's channel along with the list.
    std::optional<std::string> channel =
        getDirChannelName(services.get<base::Config>(), userId, parent);
    answer["dirChannel"] = channel ? base::Json(*channel) : base::Json();
    answer["designs"] = std::move(list);
    return answer;
}

base::Json DesignListJson2Handler::proc()
{
    // Can set the cookie of a new temporary identity on the response, so a first visit gets an
    // identity of its own.
    std::string userId = forceIdentity(currentUser(), request(), response());
    const std::string forUser = request().get("forUser");
    // The role is asked of the signed-in user, not of `userId`, which may be a temporary identity.
    if (!forUser.empty() && isSignedInAdmin(services(), currentUser()))
        userId = forUser;
    return folderContents(services(), userId, request().get("parent"));
}

base::Json DesignListJson2Service::process()
{
    std::string userId = grant->user;
    const std::string forUser = request().get("forUser");
    // The identity service is optional here; without it no role can be shown and `forUser` has no
    // effect.
    const web::Identity* identity = services().find<web::Identity>();
    if (!forUser.empty() && identity && !isTmpIdentity(userId) &&
        identity->hasRole(userId, "Admin"))
        userId = forUser;
    return folderContents(services(), userId, request().get("parent"));
}

} // namespace dravo::designs
