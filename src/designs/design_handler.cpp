/*
 * Shows the label editor and saves the descriptions it posts. Showing fills the template values
 * from the stored record, or from a fresh one that is not stored. A save checks the size, parses
 * the body and settles the acting user, then decides whether the posted id may be overwritten or a
 * new record is made. `DesignStore` does the storing, and two of its failures are turned into
 * answers to the client.
 */
#include "designs/design_handler.h"

#include "base/crypto.h"
#include "base/error.h"
#include "base/json.h"
#include "designs/design_store.h"
#include "designs/identity.h"
#include "records/design.h"
#include "store/model.h"
#include "web/request_handler.h"

namespace dravo::designs {

namespace {

namespace status = records::design_status;

/// A new, unsaved label design: one "#Label" command without a form.
constexpr std::string_view kNewLabel = R"([{"type":"#Label"}])";

/// Records whose content a label description must never replace.
bool holdsOtherContent(const records::Design& design)
{
    // `post` turns a save onto one of these into a new design, for an Admin too.
    return design.is(status::Deleted) || design.is(status::Folder) || design.is(status::Graphic) ||
           design.is(status::Font) || design.is(status::Data) || design.is(status::Package);
}

} // namespace

void DesignHandler::answerTooLarge(DesignLimit limit)
{
    answerDesignTooLarge(services(), request(), response(), limit);
}

DesignHandler::DesignHandler()
{
    templateName = "jqedit.html";
    cacheable = false;
}

bool DesignHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    std::string id = request().get("id");
    std::optional<records::Design> design;
    if (!id.empty()) {
        design = store::getByKeyName<records::Design>(service<store::Database>(), id);
    } else {
        id = base::uuid4();
        design = records::Design::make(id, "", status::Design);
        // `make` was given a blank owner; taking it away shows the unsaved design with no owner at
        // all.
        design->owner.reset();
        design->code = std::string(kNewLabel);
    }
    template_values["design"] = design ? designValues(std::move(*design)) : base::Json();
    return true;
}

void DesignHandler::post(const web::RouteArgs& args)
{
    begin(args);
    // Refused before it is read: parsing what may not be stored would cost its many times.
    if (const std::optional<DesignLimit> crossed = designLimitCrossed(request().body()))
        return answerTooLarge(*crossed);
    base::Json code;
    try {
        code = base::parseJson(request().body());
    } catch (const base::ParseError&) {
        throw web::HttpError(400, "The label description is no JSON text.");
    }
    std::string id = request().get("id");
    std::string parent = request().get("parent");
    const bool isPublic = !request().get("public").empty();
    // Must come before the ownership checks below, which compare records with this id.
    userId = forceIdentity(currentUser(), request(), response());
    const bool admin = isSignedInAdmin(services(), currentUser());
    auto& db = service<store::Database>();

    if (!parent.empty()) {
        std::optional<records::Design> folder = store::getByKeyName<records::Design>(db, parent);
        // A missing folder or someone else's does not fail the save: the design goes to the top
        // level instead.
        if (!folder || (folder->owner != userId && !admin))
            parent.clear();
    }
    base::JsonWriteOptions verbatim;
    verbatim.ensureAscii = false;
    const std::string codeString = base::toJson(code, verbatim);
    std::string labelName = labelFormText(code, "name");
    std::string labelDescription = labelFormText(code, "label_description");
    code = base::Json(); // read again as it is stored: not held twice at once
    if (labelName.empty())
        labelName = kUnnamedDesign;
    if (labelDescription.empty())
        labelDescription = web::translated(services(), request(), "New Label");

    std::optional<records::Design> design;
    if (!id.empty()) {
        design = store::getByKeyName<records::Design>(db, id);
        // An id without a record passes both branches and keeps its value, so the new record is
        // made under the id the client sent. `prepare` relies on this: it hands out a fresh id
        // before anything is stored.
        if (design && ((!admin && design->owner != userId) || holdsOtherContent(*design))) {
            design.reset();
            // Dropped even when the folder passed the check above, so the copy starts at the top
            // level.
            parent.clear();
            id = base::uuid4();
        } else if (design) {
            // The owner is not touched, so a design saved by an Admin stays with its owner.
            design->code = codeString;
            design->parentDesign = parent;
            design->name = labelName;
            design->description = labelDescription;
        }
    } else {
        id = base::uuid4();
    }
    bool createLink = false;
    if (!design) {
        design = records::Design::make(id, userId, status::Design);
        design->description = labelDescription;
        design->code = codeString;
        design->name = labelName;
        design->parentDesign = parent;
        // Set only for a new record; a save in place asks for no link.
        createLink = true;
    }
    design->isPublic = isPublic;
    if (isPublic) {
        // A public design has at least one view: absent or 0 becomes 1, while 7 stays 7. Making it
        // private sets the count back to 0, so publishing it again starts at 1.
        if (design->numViews.value_or(0) <= 0)
            design->numViews = 1;
    } else {
        design->numViews = 0;
    }
    try {
        DesignStore(services())
            .storeDesign(*design, true, createLink, previewGroup(userId, request()));
    } catch (const DesignTooLarge& large) {
        return answerTooLarge(large.limit());
    } catch (const base::ValueError&) {
        throw web::HttpError(400, "The first command of the label description has no form.");
    }
    response().setContentType("text/plain; charset=utf-8");
    // The id can differ from the one requested, so the client has to go on with the one answered
    // here.
    response().write(id);
}

} // namespace dravo::designs
