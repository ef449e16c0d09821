#include "production/provisioning.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/log.h"
#include "base/registry.h"
#include "data/text_form.h"
#include "production/label_output.h"
#include "production/master_files.h"
#include "production/master_labels.h"
#include "production/vform_json_handler.h"
#include "push/pub_sub.h"
#include "web/request_handler.h"

#include <expat.h>
#include <memory>
#include <optional>

namespace dravo::production {

namespace {

using base::Json;
using base::JsonObject;

base::Logger& log()
{
    return base::logger("provisioning");
}

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

void XMLCALL startElement(void* user, const XML_Char*, const XML_Char** attributes)
{
    auto* handler = static_cast<DataProvisioningHandler*>(user);
    // Expat reports the attributes as written, name and value in turn.
    for (const XML_Char** at = attributes; at && *at; at += 2)
        handler->enterValue(at[0], at[1]);
}

std::string textOf(const Json& value)
{
    return value.isText() ? value.text() : data::textForm(value);
}

/// The design that the sub-label command `command` maps `itemId` to; null when a key on the
/// way is missing. TypeError for a command, form, sub-label or mapping that is no object.
const Json* subLabelDesign(const Json& command, const std::string& itemId)
{
    const Json* at = &command;
    for (const char* key : {"form", "sublabel", "mapping"}) {
        if (!at->isObject())
            throw base::TypeError("the sub-label command is malformed");
        at = at->find(key);
        if (!at)
            return nullptr;
    }
    if (!at->isObject())
        throw base::TypeError("the sub-label mapping is no object");
    return at->find(itemId);
}

} // namespace

void DataProvisioningHandler::enterValue(const std::string& name, const std::string& text)
{
    if (name == "runId" || name == "oauth_token")
        return;
    std::string key = name;
    if (map_ && map_->isObject())
        if (const Json* mapped = map_->find(name))
            key = textOf(*mapped);
    if (key.starts_with('$'))
        return;
    parm_.set(key, Json(text));
}

bool DataProvisioningHandler::verify()
{
    auto& config = service<base::Config>();
    // A missing switch fails the request rather than leave the service open.
    if (config.flag("security.secureProvisioning") &&
        base::isRunId(request().get("runId"), config.runId()))
        return true;
    return SecuredService::verify();
}

void DataProvisioningHandler::errorMsg(int code, std::string_view content)
{
    log().warning("{} {}", code, content);
    response().error(code);
    response().clear();
    response().write(content);
}

bool DataProvisioningHandler::readXml(std::string_view body)
{
    // No namespace processing, and no entity is ever loaded from outside the document. The
    // document's own declaration names its encoding (UTF-8 without one); names and values come
    // out as UTF-8 whatever it declares.
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser)
        throw base::Error("no XML parser");
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUserData(parser.get(), this);
    XML_SetStartElementHandler(parser.get(), startElement);
    return XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE) ==
           XML_STATUS_OK;
}

void DataProvisioningHandler::addDefaults(const Json& description)
{
    if (!description.isArray())
        return;
    bool first = true;
    for (const Json& entry : description.items()) {
        if (std::exchange(first, false))
            continue;
        const Json* form = entry.find("form");
        const Json* data = form && form->isObject() ? form->find("data") : nullptr;
        if (!data || !data->isObject())
            continue;
        const Json* type = data->find("type");
        const Json* xPath = data->find("xPath");
        const Json* value = data->find("value");
        if (!type || !xPath || !value || *type != Json("dynamic") || !xPath->isText())
            continue;
        const std::string& name = xPath->text();
        if (parm_.contains(name) || !value->truthy() || name.starts_with('$'))
            continue;
        parm_.set(name, *value);
    }
}

void DataProvisioningHandler::removePreProduced(const Json& values)
{
    const Json* pdf = values.find("$pdf");
    // "$pdf" may have come from a request: only a file of the pre-production is ever deleted.
    if (pdf && pdf->isText() &&
        removePreProductionFile(pdf->text(), service<base::Config>().text("server.tempPrefix")))
        log().debug("Deleted {}", pdf->text());
}

void DataProvisioningHandler::get(const web::RouteArgs& args)
{
    begin(args);
    response().error(405);
}

void DataProvisioningHandler::post(const web::RouteArgs& args)
{
    begin(args);
    if (!verify())
        return;
    auto& config = service<base::Config>();
    MasterLabels& masters = service<MasterLabels>();
    const std::string master = request().get("master");
    const std::optional<Json> old = masters.masterGet(master);
    if (!old || !old->isObject())
        return errorMsg(404, "Master not found");
    const Json* main = old->find("main");
    if (!main || textOf(*main).empty())
        return errorMsg(409, "Master has no main design");
    const Json mainDescription = storedDesign(services(), textOf(*main));

    map_ = &config.at("provisioning.map");
    parm_ = JsonObject{};
    const Json* device = old->find("deviceId");
    parm_.set("deviceId", device ? *device : Json(""));
    const std::string_view body = request().body();
    if (!body.empty() && body.front() == '<') {
        if (!readXml(body))
            return errorMsg(400, "Invalid XML");
    } else {
        for (const auto& [name, text] : request().params())
            enterValue(name, text);
    }
    if (!parm_.contains("main"))
        parm_.set("main", *main);
    const Json* itemId = parm_.find("itemId");
    if (!itemId)
        return errorMsg(404, "No itemId");
    if (!parm_.contains("id")) {
        if (!mainDescription.isArray() || mainDescription.size() < 2)
            throw base::TypeError("the main design has no sub-label command");
        const Json* id = subLabelDesign(mainDescription[std::size_t{1}], textOf(*itemId));
        if (!id)
            return errorMsg(404, "itemId not found");
        parm_.set("id", *id);
    }
    const std::string id = textOf(*parm_.find("id"));
    if (!designExists(services(), id))
        return errorMsg(404, "id not found");
    addDefaults(storedDesign(services(), id));
    parm_.set("master", Json(master));
    parm_.set("$version", Json(base::uuid4()));

    const ProducerServices producerServicesOfServer = producerServices(services());
    LabelProducer producer(producerServicesOfServer, std::move(parm_));
    producer.handleResolve(config);
    const Json values(std::move(producer.values));
    log().debug("{}", base::toJson(values));

    // Record and cache change together; a failed write changes neither and answers 500.
    const std::optional<Json> replaced = masters.masterReplace(master, values);
    removePreProduced(*old);
    if (replaced)
        removePreProduced(*replaced);

    JsonObject update;
    for (const auto& [name, value] : values.members())
        if (!name.starts_with('$'))
            update.set(name, value);
    service<push::PubSub>().publish(master, Json(JsonObject{{"update", Json(std::move(update))}}));
    response().write("OK");
}

void registerProvisioningHandler(base::Registry& registry)
{
    registry.add<web::HandlerFactory>("provisioning.DataProvisioningHandler",
                                      web::handlerFactory<DataProvisioningHandler>());
}

} // namespace dravo::production
