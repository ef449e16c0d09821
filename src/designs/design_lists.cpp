/*
 * Turns design records into the JSON arrays and template values behind three pages: designs,
 * templates and devices. Each page does its work in prepare(), which runs the inherited prepare()
 * first and returns false when that fails or no user id is set. The template page goes through the
 * design page's prepare() and then adds a list built by TemplateList, while the device page
 * queries by owner itself. Records are sorted here after the query, and designValues() supplies
 * their fields before view values are added.
 */
#include "designs/design_lists.h"

#include "auth/records.h"
#include "base/json.h"
#include "base/text.h"
#include "designs/design_store.h"
#include "designs/identity.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/model.h"
#include "store/query.h"

#include <algorithm>

namespace dravo::designs {

namespace ds = records::design_status;

std::string quoteLink(std::string_view text)
{
    return base::percentEncode(text, "/");
}

std::string timestampFormated(const records::Design& design)
{
    // The 19 characters are 10 for the date, one space and 8 for the time, so fractions of a
    // second fall away. A record without a time gives an empty text.
    return design.timestamp ? design.timestamp->toText().substr(0, 19) : std::string();
}

void sortByName(std::vector<records::Design>& designs)
{
    std::stable_sort(designs.begin(), designs.end(),
                     [](const records::Design& a, const records::Design& b) {
                         // A record without a name compares as an empty text and so sorts to the
                         // front instead of failing.
                         return a.name.value_or("") < b.name.value_or("");
                     });
}

base::Json TemplateList::list(std::string_view group, std::string_view origin) const
{
    std::vector<records::Design> found = store::Query<records::Design>(db_)
                                             .filter("template =", std::string(group))
                                             .filter("status !=", std::string(ds::Deleted))
                                             .all();
    sortByName(found);
    base::Json out = base::Json::array();
    for (const records::Design& design : found) {
        const std::string id = design.id.value_or("");
        base::Json item = designValues(design);
        item["readWrite"] = false;
        item["timestampFormated"] = timestampFormated(design);
        if (design.is(ds::Design)) {
            // The fragment carries a whole JSON object, so its punctuation is encoded too: the
            // opening `{"` becomes `%7B%22`.
            item["href"] =
                "/jqedit.html#" + quoteLink(base::toJson(base::JsonObject{{"designId", id}}));
            item["useUrl"] = std::string(origin) + "/print2.html#" + id;
        } else if (design.is(ds::Package)) {
            // The name is encoded because it sits in a query: "A & B" becomes "A%20%26%20B", where
            // a bare "&" would end the `filename` parameter early.
            item["href"] = "/designBlob/" + id +
                           "?extension=.zip&filename=" + quoteLink(design.name.value_or(""));
        } else if (design.is(ds::Font)) {
            item["href"] = "/designBlob/" + id + "?extension=.ttf";
        } else {
            item["href"] = store::blobHref(design.blobKey.value_or(""));
        }
        out.push(std::move(item));
    }
    return out;
}

DesignListHandler::DesignListHandler()
{
    templateName = "designlist.html";
    cacheable = false;
    loginUrl = "/login";
}

bool DesignListHandler::prepare()
{
    if (!UserRequestHandler::prepare() || !userId)
        return false;
    changeIdentity(services(), currentUser(), request(), response());
    // Defaults for the user's own page. The Admin branch below overwrites them, so the page finds
    // all three values whoever asks.
    template_values["forUser"] = *userId;
    template_values["forText"] = "";
    template_values["otherUser"] = false;
    if (isSignedInAdmin(services(), currentUser())) {
        if (std::string forUser = request().get("forUser"); !forUser.empty()) {
            template_values["forUser"] = forUser;
            template_values["otherUser"] = forUser != *userId;
            // A `forUser` that names no user record still becomes the page's subject; only
            // `forText` stays empty.
            auto user = store::getByKeyName<auth::User>(service<store::Database>(), forUser);
            if (user)
                template_values["forText"] = " - " + user->email.value_or("");
        }
    }
    return true;
}

void DesignListHandler::listTemplates(std::string_view templateName)
{
    template_values["adminUser"] = isSignedInAdmin(services(), currentUser());
    // The parameter hides the member `templateName` here, so the page chosen in the constructor is
    // left alone. With the language "en" and no argument the group is "Template@en".
    const std::string group =
        templateName.empty() ? "Template@" + language : std::string(templateName);
    template_values["templates"] =
        TemplateList(service<store::Database>()).list(group, request().origin());
}

bool TemplateListHandler::prepare()
{
    if (!DesignListHandler::prepare())
        return false;
    listTemplates();
    template_values["showTemplates"] = true;
    return true;
}

DeviceListHandler::DeviceListHandler()
{
    templateName = "devicelist.html";
    cacheable = false;
}

bool DeviceListHandler::prepare()
{
    if (!UserRequestHandler::prepare() || !userId)
        return false;
    std::vector<records::Design> masters = store::Query<records::Design>(service<store::Database>())
                                               .filter("owner =", *userId)
                                               .filter("status =", std::string(ds::Master))
                                               .all();
    sortByName(masters);
    base::Json devices = base::Json::array();
    for (const records::Design& master : masters) {
        base::Json item = designValues(master);
        item["timestampFormated"] = timestampFormated(master);
        devices.push(std::move(item));
    }
    template_values["devices"] = std::move(devices);
    return true;
}

} // namespace dravo::designs
