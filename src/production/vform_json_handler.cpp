#include "production/vform_json_handler.h"

#include "auth/tokens.h"
#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/registry.h"
#include "base/text.h"
#include "data/job_parser.h"
#include "data/job_readers.h"
#include "data/text_form.h"
#include "designs/identity.h"
#include "form/key_access.h"
#include "label/description/label_description.h"
#include "label/description/label_tables.h"
#include "production/label_output.h"
#include "store/memory_cache.h"

#include <algorithm>

namespace dravo::production {

using base::Json;
using base::JsonArray;
using base::JsonObject;

namespace {

base::Logger& log()
{
    return base::logger("vform");
}

/// The most entries that the record groups of one form hold together: an entry takes some
/// 1.5 KiB while the answer is made, so a form stays within some 150 MiB and a 10 MB answer
/// (10,000 records of nine values, or fewer of more).
constexpr std::size_t kMaxGroupEntries = 100000;

/// Ends the reading of a data file whose record groups would pass what one form holds.
struct TooManyRecords {};

/// A form refused for the records of its data file, in the caller's words.
class FormTooLarge : public web::HttpError {
public:
    using HttpError::HttpError;
};

std::string textOf(const Json& value)
{
    return value.isText() ? value.text() : data::textForm(value);
}

/// The label settings of a stored design: the `form` of its first command.
const Json& labelSettings(const Json& design)
{
    if (!design.isArray() || design.items().empty() || !design[0].isObject())
        throw base::ValueError("the design does not begin with its label settings");
    const Json* form = design[0].find("form");
    if (!form || !form->isObject())
        throw base::ValueError("the design's label settings are missing");
    return *form;
}

const Json& member(const Json& object, std::string_view key)
{
    const Json* found = object.isObject() ? object.find(key) : nullptr;
    return found ? *found : Json::null();
}

/// The design stored under `id` as JSON; nothing when the store has none.
std::optional<Json> readDesign(const web::Services& services, const std::string& id)
{
    const label::DescriptionServices& description = services.get<label::DescriptionServices>();
    std::optional<std::string> code =
        description.designs ? description.designs->getDesignBlob(id) : std::nullopt;
    if (!code)
        return std::nullopt;
    std::string_view text = *code;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return base::parseJson(text);
}

/// The design that the caller names by `id`: 404 when the store has none.
Json requestedDesign(const web::Services& services, const std::string& id)
{
    std::optional<Json> design = readDesign(services, id);
    if (!design)
        refuseUnknownDesign(id);
    return std::move(*design);
}

} // namespace

Json hiddenEntry(const std::string& name, Json value)
{
    return Json(JsonObject{{"id", Json(name)},
                           {"type", "hidden"},
                           {"name", Json(name)},
                           {"value", std::move(value)},
                           {"style", "display:none;"}});
}

Json storedDesign(const web::Services& services, const std::string& id)
{
    std::optional<Json> design = readDesign(services, id);
    if (!design)
        throw base::ValueError("no label design " + id);
    return std::move(*design);
}

VformJsonHandler::VformJsonHandler()
{
    cacheable = false;
}

VformJsonHandler::~VformJsonHandler() = default;

Json VformJsonHandler::proc()
{
    ownFields_.clear();
    fieldList_ = &ownFields_;
    JsonArray form;

    std::string id = request().get("id");
    std::optional<std::string> data;
    if (const std::string dataId = request().get("data"); !dataId.empty())
        if (auto* blobs = services().find<form::DesignBlobs>())
            data = blobs->getDesignBlob(dataId);

    if (!data) {
        if (const std::string wrkId = request().get("wrkId"); !wrkId.empty()) {
            const std::string main = request().get("main");
            if (main.empty()) {
                response().setStatus(400);
                return Json();
            }
            id = designOfWork(wrkId, main, form);
        }
        if (id.empty()) {
            response().setStatus(400);
            return Json();
        }
        const Json design = requestedDesign(services(), id);
        const Json& pull = member(labelSettings(design), "label_pull_url");
        if (pull.truthy())
            return Json(JsonArray{Json(JsonObject{{"pullUrl", pull}, {"oauth", accessToken()}})});
    }

    for (const auto& [name, value] : request().params())
        form.push_back(hiddenEntry(name, Json(value)));
    try {
        for (Json& entry : getForm(id, data, &ownFields_))
            form.push_back(std::move(entry));
    } catch (const FormTooLarge& e) {
        refuse(e.status(), e.what());
        return Json();
    }
    return Json(JsonObject{{"elements", Json(std::move(form))}, {"_oauth", accessToken()}});
}

std::string VformJsonHandler::designOfWork(const std::string& wrkId, const std::string& main,
                                           JsonArray& form)
{
    const Json design = requestedDesign(services(), main);
    const Json& settings = labelSettings(design);
    const Json& key = member(settings, "label_key");
    if (!member(key, "prompt").truthy())
        return request().get("id");

    const std::string format = textOf(member(settings, "label_data_format"));
    const auto parser = std::find_if(label::dataParser.begin(), label::dataParser.end(),
                                     [&](const auto& entry) { return entry.first == format; });
    if (parser == label::dataParser.end())
        throw base::KeyError("no reader for the master data format " + format);
    if (design.items().size() < 2)
        throw base::ValueError("the main design has no sub-label");
    const Json& sublabel = member(member(design[1], "form"), "sublabel");
    const std::string keyPath = textOf(member(key, "xPath"));

    const std::shared_ptr<const form::KeyAccess> accessor = service<form::KeyAccessors>().get(
        textOf(member(settings, "label_data")), std::string(parser->second),
        textOf(member(settings, "label_xpath")), keyPath);
    const Json variant = accessor->getData(Json(wrkId), textOf(member(sublabel, "xPath")));
    const Json& mapping = member(sublabel, "mapping");
    const Json* chosen = mapping.isObject() ? mapping.find(textOf(variant)) : nullptr;
    if (!chosen)
        throw base::KeyError("the main design maps no design for " + textOf(variant));
    const std::string id = chosen->isNull() ? std::string() : textOf(*chosen);

    form.push_back(hiddenEntry("id", Json(id)));
    form.push_back(hiddenEntry(keyPath, Json(wrkId)));
    fieldList_->push_back(keyPath);
    return id;
}

Json VformJsonHandler::accessToken()
{
    auth::TokenGrant grant;
    grant.user = designs::forceIdentity(currentUser(), request(), response());
    const auto [token, lifetime] = auth::createAccessToken(service<store::MemoryCache>(), grant);
    return Json(JsonArray{Json(token), Json(lifetime)});
}

JsonArray VformJsonHandler::getForm(const std::string& id, const std::optional<std::string>& data,
                                    std::vector<std::string>* ignore)
{
    labelList_.clear();
    if (ignore) {
        fieldList_ = ignore;
    } else {
        ownFields_.clear();
        fieldList_ = &ownFields_;
    }
    wrk_.clear();

    label::LabelDescription* ld = walkDesign(id);
    if (data) {
        if (!ld)
            throw web::HttpError(400, "No label design is given to read the data file with: "
                                      "name it with the parameter id.");
        if (!ld->id)
            refuseUnknownDesign(id);
        const label::PageSetup& setup = ld->pageSetup;
        std::unique_ptr<data::JobParser> reader = data::makeJobParser(
            setup.dataParser.empty() ? label::defaultDataParser : setup.dataParser);
        reader->setLabelPath(setup.labelPath);
        reader->setCreateLabel([this](data::JobParser& r) { createLabel(r); });
        records_ = 0;
        wrk1_.clear();
        // A form of more records than one production draws could not be drawn as a whole, and
        // every record is copied for each of its entries.
        const long long most = service<base::Config>().integer("producer.maxRecords");
        maxRecords_ = static_cast<std::size_t>(std::max<long long>(most, 0));
        try {
            reader->parse(*data);
        } catch (const TooManyRecords&) {
            wrk1_.clear();
            throw FormTooLarge(
                413, base::replaceAll(
                         base::replaceAll(web::translated(services(), request(),
                                                          "The data file holds more records than "
                                                          "one form shows (at most %(records)s, "
                                                          "and %(entries)s entries together)."),
                                          "%(records)s", std::to_string(maxRecords_)),
                         "%(entries)s", std::to_string(kMaxGroupEntries)));
        } catch (const std::exception& e) {
            // The data file's own fault, not the server's: the groups read before it stay.
            log().warning("getForm: the data file cannot be read to its end: {}", e.what());
        }
        if (records_ > 0) {
            wrk1_.push_back(Json(JsonObject{{"type", "hr"}}));
            wrk1_.push_back(Json(JsonObject{{"id", "recCount"},
                                            {"type", "hidden"},
                                            {"name", "_recCount"},
                                            {"value", Json(std::to_string(records_))},
                                            {"style", "display:none;"}}));
            wrk_ = std::move(wrk1_);
            wrk1_.clear();
        }
    }
    return wrk_;
}

label::LabelDescription* VformJsonHandler::walkDesign(const std::string& id)
{
    if (id.empty() || std::find(labelList_.begin(), labelList_.end(), id) != labelList_.end())
        return nullptr;
    labelList_.push_back(id);
    auto ld = std::make_unique<label::LabelDescription>(service<label::DescriptionServices>());
    if (ld->loadCode({.id = id}))
        ld->id = id;
    ld->createVForm(*this);
    loaded_.push_back(std::move(ld));
    return loaded_.back().get();
}

void VformJsonHandler::addLabel(const std::string& id)
{
    walkDesign(id);
}

void VformJsonHandler::appendForm(JsonObject record)
{
    const Json* name = record.find("name");
    const std::string text = name ? textOf(*name) : std::string();
    if (std::find(fieldList_->begin(), fieldList_->end(), text) != fieldList_->end())
        return;
    if (text.starts_with("$"))
        return;
    fieldList_->push_back(text);
    wrk_.push_back(Json(std::move(record)));
}

void VformJsonHandler::createLabel(data::JobParser& reader)
{
    if (static_cast<std::size_t>(records_) >= maxRecords_ ||
        (static_cast<std::size_t>(records_) + 1) * (wrk_.size() + 1) > kMaxGroupEntries)
        throw TooManyRecords{};
    if (records_ > 0)
        wrk1_.push_back(Json(JsonObject{{"type", "hr"}}));
    const std::string suffix = "." + std::to_string(records_);
    for (const Json& entry : wrk_) {
        Json copy = entry;
        try {
            const std::string name = textOf(entry.at("name"));
            copy["id"] = Json(textOf(entry.at("id")) + suffix);
            copy["name"] = Json(name + suffix);
            copy["value"] = reader.jobGet(name);
        } catch (const std::exception&) {
            log().exception("createLabel");
        }
        wrk1_.push_back(std::move(copy));
    }
    ++records_;
}

void registerVformJsonHandler(base::Registry& registry)
{
    registry.add<web::HandlerFactory>("vform.VformJsonHandler",
                                      web::handlerFactory<VformJsonHandler>());
}

} // namespace dravo::production
