#include "production/master_handlers.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/log.h"
#include "base/registry.h"
#include "data/text_form.h"
#include "form/key_access.h"
#include "label/description/label_tables.h"
#include "production/label_output.h"
#include "production/label_producer.h"
#include "production/master_files.h"
#include "production/master_labels.h"
#include "web/request_handler.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dravo::production {

namespace {

using base::Json;
using base::JsonArray;
using base::JsonObject;

base::Logger& log()
{
    return base::logger("vform");
}

std::string textOf(const Json* value)
{
    return value && !value->isNull() ? data::textForm(*value) : std::string();
}

/// The value set of the master that the caller names; HttpError 400 when he names none and
/// 404 when no master record has that id.
Json masterValues(MasterLabels& masters, const std::string& master)
{
    if (master.empty())
        throw web::HttpError(400, "No master is given: name it with the parameter master.");
    std::optional<Json> values = masters.stored(master);
    if (!values || !values->isObject())
        throw web::HttpError(404, "There is no master " + master + ".");
    return std::move(*values);
}

/// The id of the master's main design; 409 for a master stored without one, which has
/// nothing to offer until a store names its label and main design again.
std::string mainOf(const Json& values, const std::string& master)
{
    const std::string main = textOf(values.find("main"));
    if (main.empty())
        throw web::HttpError(409, "The master " + master +
                                      " has no main design: store it with id and main first.");
    return main;
}

/// How the main design of a master lets the operator choose: its key look-up in the master
/// data (when the key reference has a prompt) and its sub-label commands.
struct MainDesign {
    Json code;
    Json settings;
    Json labelKey; // an object, empty when the design declares none

    bool keyHasPrompt() const
    {
        const Json* prompt = labelKey.find("prompt");
        return prompt && prompt->truthy();
    }
    /// The second command, when it is a sub-label command: the choice by record.
    const Json* recordSublabel() const
    {
        if (code.size() < 2 || code[std::size_t{1}].find("type") == nullptr ||
            *code[std::size_t{1}].find("type") != Json("sublabel"))
            return nullptr;
        return &code[std::size_t{1}].at("form").at("sublabel");
    }
};

MainDesign mainDesign(const web::Services& services, const std::string& id)
{
    MainDesign main;
    main.code = storedDesign(services, id);
    main.settings = main.code[std::size_t{0}].at("form");
    const Json* key = main.settings.find("label_key");
    main.labelKey = key && key->isObject() ? *key : Json::object();
    return main;
}

/// The records of the main design's master data, by key.
std::shared_ptr<const form::KeyAccess> masterData(const web::Services& services,
                                                  const MainDesign& main)
{
    const std::string format = textOf(main.settings.find("label_data_format"));
    std::string reader;
    for (const auto& [name, readerName] : label::dataParser)
        if (name == format)
            reader = readerName;
    if (reader.empty())
        throw base::KeyError("no reader for the master data format " + format);
    return services.get<form::KeyAccessors>().get(textOf(main.settings.find("label_data")), reader,
                                                  textOf(main.settings.find("label_xpath")),
                                                  textOf(main.labelKey.find("xPath")));
}

/// The label that the variant of record `key` names; nothing when the record or its variant is
/// gone from the master data, or the mapping does not list it.
std::optional<std::string> labelOfRecord(const form::KeyAccess& data, const Json& sublabel,
                                         const Json& key)
{
    const Json variant = data.getData(key, textOf(sublabel.find("xPath")));
    const Json* mapping = sublabel.find("mapping");
    const Json* id = mapping ? mapping->find(data::textForm(variant)) : nullptr;
    if (!id || data::textForm(variant).empty())
        return std::nullopt;
    return data::textForm(*id);
}

/// Whether two value sets name the same pre-produced file.
bool samePdf(const Json& a, const Json& b)
{
    const Json* pa = a.find("$pdf");
    const Json* pb = b.find("$pdf");
    return pa && pb && *pa == *pb;
}

Json selected(const std::string& html)
{
    return Json(JsonObject{{"html", html}, {"selected", "selected"}});
}

Json hidden(const std::string& name, Json value)
{
    return Json(JsonObject{{"type", "hidden"}, {"name", name}, {"value", std::move(value)}});
}

} // namespace

namespace {

/// The label choice that "select" offers: its options (the empty one first), caption and name.
struct Choice {
    Json options = Json::object();
    std::string prompt;
    std::string name;
};

/// The choice by record: the keys of the master data whose variant names a label, ascending.
/// A record without key or whose variant the mapping does not list is not offered.
void offerRecords(Choice& choice, const form::KeyAccess& data, const Json& sublabel,
                  const std::string& wrkId)
{
    std::vector<std::string> keys;
    for (const auto& entry : data.record())
        if (!textOf(&entry.key).empty() && labelOfRecord(data, sublabel, entry.key))
            keys.push_back(textOf(&entry.key));
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys)
        choice.options[key] = key == wrkId ? selected(key) : Json(key);
    choice.name = "wrkId";
}

/// The choice by variant: the labels of every sub-label command, each command's variants in
/// ascending order; a label listed twice keeps its first place and takes the last name.
void offerVariants(Choice& choice, const Json& code, const std::string& labelId)
{
    for (const Json& cmd : code.items()) {
        const Json* type = cmd.find("type");
        if (!type || *type != Json("sublabel"))
            continue;
        const Json& ref = cmd.at("form").at("sublabel");
        (void)ref.at("xPath"); // a reference without its data path is broken: fail
        choice.prompt = textOf(&ref.at("prompt"));
        std::vector<std::string> names;
        for (const auto& [name, id] : ref.at("mapping").members())
            names.push_back(name);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string id = textOf(&ref.at("mapping").at(name));
            choice.options[id] = !labelId.empty() && labelId == id ? selected(name) : Json(name);
        }
    }
    choice.name = "id";
}

Json hiddenWithId(const std::string& name, const std::string& value, bool styled)
{
    JsonObject entry{{"type", "hidden"}, {"name", name}, {"id", name}, {"value", value}};
    if (styled)
        entry.set("style", "display:none;");
    return Json(std::move(entry));
}

} // namespace

Json MasterLabelHandler::proc()
{
    const std::string master = request().get("master");
    const Json values = masterValues(service<MasterLabels>(), master);
    const std::string main = mainOf(values, master);
    const std::string device = textOf(values.find("deviceId"));
    const MainDesign design = mainDesign(services(), main);
    const std::string wrkId = textOf(values.find("wrkId"));

    // The label chosen now: the one the work id's record names, unless the master names one.
    std::string labelId;
    std::optional<std::string> keyPath;
    const Json* sublabel = design.keyHasPrompt() ? design.recordSublabel() : nullptr;
    const std::shared_ptr<const form::KeyAccess> data =
        sublabel ? masterData(services(), design) : nullptr;
    if (!wrkId.empty() && design.keyHasPrompt()) {
        keyPath = textOf(design.labelKey.find("xPath"));
        if (data)
            labelId = labelOfRecord(*data, *sublabel, Json(wrkId)).value_or("");
    }
    if (const Json* id = values.find("id"))
        labelId = textOf(id);

    Choice choice;
    choice.options[""] = _("Select Label");
    if (sublabel) {
        choice.prompt = textOf(design.labelKey.find("prompt"));
        offerRecords(choice, *data, *sublabel, wrkId);
    } else {
        offerVariants(choice, design.code, labelId);
    }

    JsonArray select{hiddenWithId("master", master, true), hiddenWithId("main", main, true),
                     hiddenWithId("deviceId", device, false)};
    if (choice.options.size() > 1) {
        select.push_back(Json(JsonObject{{"type", "select"},
                                         {"caption", choice.prompt},
                                         {"name", choice.name},
                                         {"title", choice.prompt},
                                         {"options", choice.options},
                                         {"id", "id"}}));
    } else {
        // Nothing to choose: the main design is the label.
        select.push_back(
            Json(JsonObject{{"type", "hidden"}, {"name", "id"}, {"value", main}, {"id", "id"}}));
        labelId = main;
    }

    Json answer = Json::object();
    answer["select"] = Json(JsonObject{{"elements", Json(std::move(select))}});
    if (!labelId.empty()) {
        JsonArray entries = labelEntries(labelId, values, keyPath);
        entries.push_back(hidden("id", labelId));
        entries.push_back(hidden("main", main));
        entries.push_back(hidden("master", master));
        entries.push_back(hidden("deviceId", device));
        if (!wrkId.empty()) {
            entries.push_back(hidden("wrkId", wrkId));
            entries.push_back(Json(JsonObject{{"type", "hidden"},
                                              {"name", keyPath ? Json(*keyPath) : Json()},
                                              {"value", wrkId}}));
        }
        answer["input"] = Json(JsonObject{{"elements", Json(std::move(entries))}});
    }
    answer["deviceId"] = device;
    return answer;
}

JsonArray MasterLabelHandler::labelEntries(const std::string& labelId, const Json& values,
                                           const std::optional<std::string>& keyPath)
{
    std::vector<std::string> ignore;
    if (keyPath)
        ignore.push_back(*keyPath);
    JsonArray entries = getForm(labelId, std::nullopt, &ignore);
    for (Json& entry : entries)
        if (const Json* name = entry.find("name"); name && name->isText())
            if (const Json* value = values.find(name->text()))
                entry.members().set("value", *value);
    return entries;
}

void StoreMasterHandler::removePreProduced(const Json& values)
{
    const Json* pdf = values.find("$pdf");
    if (pdf && pdf->isText() &&
        removePreProductionFile(pdf->text(), service<base::Config>().text("server.tempPrefix")))
        log().debug("Deleted {}", pdf->text());
}

Json StoreMasterHandler::newValues(const std::string& version, const Json& stored)
{
    JsonObject values{{"$version", version}};
    if (request().get("reset").empty()) {
        // Internal members ("$pdf", "$version", ...) are the process's own: never from outside.
        for (const auto& [name, value] : request().params())
            if (!value.empty() && !name.starts_with('$'))
                values.set(name, value);
        const ProducerServices producerServicesOfServer = producerServices(services());
        LabelProducer producer(producerServicesOfServer, std::move(values));
        producer.handleResolve(service<base::Config>());
        values = std::move(producer.values);
    }
    if (!values.contains("id")) {
        const Json main = stored.at("main");
        const Json* device = stored.find("deviceId");
        values.erase("main");
        values.erase("deviceId");
        values.set("main", main);
        // A master that no device administers has no device to keep.
        if (device)
            values.set("deviceId", *device);
    }
    return Json(std::move(values));
}

Json StoreMasterHandler::proc()
{
    MasterLabels& masters = service<MasterLabels>();
    const std::string master = request().get("master");
    const Json stored = masterValues(masters, master);
    // A store that names the label replaces the main design too, and any other keeps the
    // stored one: either way a master without one could offer no form, so such a store is
    // refused before anything changes.
    const bool namesLabel = request().get("reset").empty() && !request().get("id").empty();
    if (namesLabel && request().get("main").empty())
        throw web::HttpError(400, "A store that names the label (id) must name the master's "
                                  "main design (main) too.");
    if (namesLabel) {
        // Either would leave a master that offers no form, and the old range would be gone.
        for (const std::string& id : {request().get("id"), request().get("main")})
            if (!designExists(services(), id))
                refuseUnknownDesign(id);
    } else {
        (void)mainOf(stored, master);
    }

    // The range pre-produced for the old values goes before the record changes.
    removePreProduced(stored);

    const std::string version = base::uuid4();
    const Json values = newValues(version, stored);

    const std::string line = "Setting master " + master + " to " + base::toJson(values) + " from " +
                             request().remoteAddress();
    log().debug("{}", line);
    base::logger("audit").info("{}", line);

    // The set replaced may name a range that only the cached set knows, or one that a run
    // finished while this store resolved its label: that range goes too.
    const std::optional<Json> replaced = masters.masterReplace(master, values, true);
    if (replaced && replaced->find("$pdf") && !samePdf(*replaced, stored))
        removePreProduced(*replaced);
    if (MasterCallback callback = masters.notifyHandler(master)) {
        log().debug("Call notifyHandlers");
        try {
            callback(values);
        } catch (const std::exception&) {
            log().exception("notifyHandler of {}", master);
        }
    }
    return Json(version);
}

void registerMasterHandlers(base::Registry& registry)
{
    using web::HandlerFactory;
    using web::handlerFactory;
    registry.add<HandlerFactory>("vform.MasterLabelHandler", handlerFactory<MasterLabelHandler>());
    registry.add<HandlerFactory>("vform.StoreMasterHandler", handlerFactory<StoreMasterHandler>());
}

} // namespace dravo::production
