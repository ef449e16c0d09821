/*
 * Builds the map of designs a user can choose from, grouped by record status. The producer gathers
 * the user's own records by a query and then passes itself as the target to a dependency walk,
 * which calls back into `writeResource` for each resource it reaches. A shared set of ids keeps a
 * record found both ways from being listed twice. The gathered records are sorted by time and
 * added, and the templates of the language follow from a query of their own. Two handlers set the
 * options and run it for a page and for a service.
 */
#include "designs/design_list_producer.h"

#include "base/config.h"
#include "base/log.h"
#include "designs/design_store.h"
#include "designs/identity.h"
#include "records/design.h"
#include "store/model.h"
#include "store/query.h"
#include "web/services.h"

#include <algorithm>

namespace dravo::designs {

namespace ds = records::design_status;

namespace {

base::Logger& log()
{
    return base::logger("design");
}

base::Json blankRow()
{
    return base::JsonArray{"", "", ""};
}

base::Json rowOf(const records::Design& design)
{
    auto text = [](const std::optional<std::string>& v) {
        return v ? base::Json(*v) : base::Json();
    };
    return base::JsonArray{text(design.id), text(design.name), text(design.description),
                           design.timestamp ? base::Json(design.timestamp->toText())
                                            : base::Json()};
}

void addRow(base::Json& map, const records::Design& design)
{
    const std::string status = design.status.value_or("");
    // A status outside the three lists made by `analyze` gets its list, blank row first, when its
    // first record arrives. A record without a status goes under the empty name.
    if (!map.contains(status))
        map[status] = base::JsonArray{blankRow()};
    map[status].push(rowOf(design));
}

} // namespace

void DesignOnlyWalk::saveDesign(const std::string& id, ResourceTarget& target) const
{
    std::optional<records::Design> design = store::getByKeyName<records::Design>(db_, id);
    // Thrown outside the `try`, so a missing record or one of another kind reaches the caller,
    // while a failing target is only logged.
    if (!design || !design->is(ds::Design))
        throw base::KeyError("no label design " + id);
    try {
        target.writeResource(id, base::Json::object(), "");
    } catch (const std::exception&) {
        log().exception("Could not save resource {}", id);
    }
}

DesignListProducer::DesignListProducer(const base::Config& config, store::Database& db,
                                       const DependencyWalk& walk)
    : config_(config), db_(db), walk_(walk)
{
}

void DesignListProducer::writeResource(const std::string& id, const base::Json&, const std::string&)
{
    // Ids of the user's own records are already in the set, so a walk that reaches one neither
    // reads nor lists it again.
    if (!ids_.insert(id).second)
        return;
    // A row shows names and times: the descriptions and pictures of many large designs would
    // be held for nothing while the list is made.
    std::optional<records::Design> design = store::getByKeyName<records::Design>(db_, id);
    if (design) {
        design->code.reset();
        design->preview.reset();
    }
    // An id without a record is pushed as an empty entry, which `analyze` skips.
    designs_.push_back(std::move(design));
}

std::string DesignListProducer::getExtension(const std::string&)
{
    // `writeResource` ignores the extension, so none has to be worked out.
    return "";
}

base::Json DesignListProducer::analyze(const std::string& userId, const std::string& designId,
                                       bool rootOnly)
{
    base::Json map = base::JsonObject{{"Data", base::JsonArray{blankRow()}},
                                      {"Graphic", base::JsonArray{blankRow()}},
                                      {"Design", base::JsonArray{blankRow()}}};
    std::optional<std::string> channel = getDirChannelName(config_, userId, "");
    map["dirChannel"] = channel ? base::Json(*channel) : base::Json();
    // Both are emptied together, so one producer can run several times. An id left in the set
    // would hide its record from the next map.
    designs_.clear();
    ids_.clear();

    if (!userId.empty()) {
        store::Query<records::Design> own(db_);
        own.filter("owner =", userId).filter("status !=", std::string(ds::Deleted));
        own.without("code").without("preview");
        // Applies to the user's own records only; the walk and the templates can still bring label
        // designs into the map.
        if (config_.flag("designList.excludeDesigns", false))
            own.filter("status !=", std::string(ds::Design));
        if (rootOnly)
            own.filter("parentDesign ==", "");
        for (records::Design& design : own.all()) {
            // Entered before the walk starts, because `writeResource` checks against this set.
            ids_.insert(design.id.value_or(""));
            designs_.push_back(std::move(design));
        }
    }
    if (!designId.empty()) {
        try {
            // Calls back into `writeResource` of this object. What it added before an exception
            // stays in the list.
            walk_.saveDesign(designId, *this);
        } catch (const std::exception&) {
            log().debug("The dependencies of {} could not all be walked", designId);
        }
    }

    // An id that named no record adds nothing, so it cannot spoil the order of the rest.
    std::vector<records::Design> collected;
    for (std::optional<records::Design>& entry : designs_)
        if (entry)
            collected.push_back(std::move(*entry));
    // Times are compared by whole seconds, so records at 10:00:05.9 and 10:00:05.2 count as equal.
    // The stable sort then leaves them as gathered, the user's own before the walked ones. A
    // record without a time takes the default `DateTime`.
    auto seconds = [](const records::Design& d) {
        return d.timestamp ? d.timestamp->truncatedToSeconds() : base::DateTime();
    };
    std::stable_sort(collected.begin(), collected.end(),
                     [&](const records::Design& a, const records::Design& b) {
                         return seconds(a) > seconds(b);
                     });
    // `designOnly` is applied here and not in the query, since walked records must pass it too.
    // Templates are not subject to it.
    for (const records::Design& design : collected)
        if (!designOnly || design.is(ds::Design))
            addRow(map, design);

    if (includeTemplates) {
        // These records do not go through `ids_`, so the set does not hold back a template that is
        // already listed.
        store::Query<records::Design> templates(db_);
        templates.filter("template =", "Template@" + language)
            .filter("status !=", std::string(ds::Deleted));
        if (rootOnly)
            templates.filter("parentDesign ==", "");
        std::vector<records::Design> found = templates.all();
        // Sorted before the rows are added: `addRow` appends, so the order here is the order in
        // each list, after the records added above.
        std::stable_sort(found.begin(), found.end(),
                         [](const records::Design& a, const records::Design& b) {
                             return a.name.value_or("") < b.name.value_or("");
                         });
        for (const records::Design& design : found)
            addRow(map, design);
    }
    return map;
}

const DependencyWalk& dependencyWalk(const web::Services& services, DesignOnlyWalk& fallback)
{
    const DependencyWalk* provided = services.find<DependencyWalk>();
    // May return the caller's own `fallback`, which must therefore live as long as the result is
    // used.
    return provided ? *provided : fallback;
}

base::Json DesignListJsonHandler::proc()
{
    // Declared before the producer, which keeps only a reference to the walk it is given.
    DesignOnlyWalk fallback(service<store::Database>());
    DesignListProducer producer(service<base::Config>(), service<store::Database>(),
                                dependencyWalk(services(), fallback));
    producer.language = language;
    // Only the exact text "false" leaves the templates out; a missing parameter or any other value
    // keeps them.
    if (request().get("includeTemplates") == "false")
        producer.includeTemplates = false;
    const std::string owner = forceIdentity(currentUser(), request(), response());
    return producer.analyze(owner, request().get("id"), request().get("rootOnly") == "true");
}

base::Json DesignListServiceHandler::process()
{
    DesignOnlyWalk fallback(service<store::Database>());
    DesignListProducer producer(service<base::Config>(), service<store::Database>(),
                                dependencyWalk(services(), fallback));
    language = "";
    producer.language = "";
    producer.includeTemplates = false;
    producer.designOnly = true;
    // A session without a user gives an empty id, which skips the query for own records, so that
    // only the walk of `designId` adds rows.
    return producer.analyze(session.get("user", ""), request().get("designId"));
}

} // namespace dravo::designs
