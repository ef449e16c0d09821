#include "production/vision_handlers.h"

#include "base/config.h"
#include "base/log.h"
#include "base/registry.h"
#include "base/text.h"
#include "data/text_form.h"
#include "label/description/design_fault.h"
#include "label/description/label_tables.h"
#include "production/label_output.h"
#include "production/label_producer.h"
#include "production/vform_json_handler.h"
#include "production/xml_tree.h"
#include "push/pub_sub.h"
#include "store/memory_cache.h"
#include "web/request_handler.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace dravo::production {

namespace {

using base::Json;
using Attributes = std::vector<std::pair<std::string, std::string>>;

base::Logger& log()
{
    return base::logger("vform");
}

/// Makes leaving a notification and taking it one step each, so that two descriptions never
/// both carry it and none stored in between is lost.
std::mutex& notifyMutex()
{
    static std::mutex mutex;
    return mutex;
}

/// The waiting notification of `master`, taken out of the cache; "" when none waits (an empty
/// one stays where it is).
std::string takeNotification(store::MemoryCache& cache, const std::string& master)
{
    const store::CacheSpace space(cache, kVisionNotifySpace);
    std::lock_guard lock(notifyMutex());
    const std::optional<Json> waiting = space.json(master);
    if (!waiting || !waiting->isText() || waiting->text().empty())
        return {};
    space.remove(master);
    return waiting->text();
}

/// A number of the description, given as a number or as a text holding a decimal number.
double readNumber(const Json& value)
{
    if (value.isNumber())
        return value.asReal();
    if (value.isText())
        if (const auto v = base::parseReal(base::trim(value.text())))
            return *v;
    throw base::ValueError("not a number: " + base::toJson(value));
}

/// The member `key` of an entry of the description: a design whose entry lacks it is at fault.
const Json& member(const Json& entry, std::string_view key)
{
    const Json* value = entry.isObject() ? entry.find(key) : nullptr;
    if (!value)
        throw base::KeyError(base::format("no member \"{}\"", key));
    return *value;
}

/// The label settings of the description `code` of `design`: the form of its first entry,
/// which names the data format and the page's unit and size.
const Json& labelSettings(const std::string& design, const Json& code)
{
    try {
        const base::JsonArray& entries = code.items();
        if (entries.empty())
            throw base::KeyError("the description has no label settings");
        const Json& settings = member(entries.front(), "form");
        for (const char* key :
             {"label_data_format", "label_page_format", "label_page_width", "label_page_height"})
            member(settings, key);
        return settings;
    } catch (const base::Error&) {
        label::rethrowAsDesignFault(design, label::DesignItem{0, "#Label"});
    }
}

/// The producer behind one description: values come from what the label script stored, then
/// from the vision values of the master, then from the design's keyed data file.
class VisionProducer : public LabelProducer {
public:
    VisionProducer(const ProducerServices& services, Json masterRecord, Json labelKey)
        : LabelProducer(services), masterRecord_(std::move(masterRecord)),
          labelKey_(std::move(labelKey))
    {
    }

    /// The value of a data reference as text, worked out as a produced label would get it;
    /// "" for any failure on the way.
    std::string evaluate(const Json& source)
    {
        try {
            const Json& xpath = source.at("xPath");
            Json value;
            if (source.at("dataScriptSelect") == Json("NO"))
                value = jobGet(xpath.text());
            else
                value = scripts().run(source.at("dataScript").text(), jobGet(xpath.text()), this);
            return data::textForm(value);
        } catch (const std::exception&) {
            return {};
        }
    }

    /// Runs the design's label script once; its result is discarded, what it stores stays.
    void runLabelScript(const std::string& script)
    {
        try {
            scripts().run(script, nullptr, this);
        } catch (const std::exception&) {
            log().exception("labelScript");
        }
    }

protected:
    Json parmAccess(std::string_view xpath) override
    {
        const Json* value = masterRecord_.find(xpath);
        return value ? *value : Json("");
    }
    Json evalKey() override { return Json(evaluate(labelKey_)); }

private:
    Json masterRecord_;
    Json labelKey_;
};

/// One vision label description: the design's settings, page size and commands.
class Description {
public:
    Description(VisionProducer& producer, std::string design, Json code)
        : producer_(producer), design_(std::move(design)), code_(std::move(code))
    {
        try {
            settings_ = labelSettings(design_, code_);
            const double factor =
                label::conversionFactor(member(settings_, "label_page_format").text());
            xPageSize_ = factor * readNumber(member(settings_, "label_page_width"));
            yPageSize_ = factor * readNumber(member(settings_, "label_page_height"));
        } catch (const base::Error&) {
            label::rethrowAsDesignFault(design_, label::DesignItem{0, "#Label"});
        }
    }

    const Json& settings() const { return settings_; }

    void addPage(ReadableTreeBuilder& builder) const
    {
        element(builder, "page",
                {{"orientation", "1"},
                 {"xsize", base::realText(xPageSize_)},
                 {"ysize", base::realText(yPageSize_)}});
    }

    /// Gives every command held by a container, directly or through nested ones, the area of
    /// its outermost container, whatever the order of the commands. An entry that does not
    /// say where it lies, or names a container the design lacks, is the design's fault: the
    /// caller learns which entry, in words.
    void resolveContainers()
    {
        std::map<std::string, Json> areas;
        forEachEntry([&](Json& cmd) {
            if (member(cmd, "type") == Json("container"))
                areas[member(member(cmd, "form"), "guid").text()] = member(cmd, "position");
        });
        for (std::size_t pass = 0; pass < areas.size(); ++pass)
            forEachEntry([&](Json& cmd) {
                const Json& form = member(cmd, "form");
                const Json* named = form.isObject() ? form.find("container") : nullptr;
                if (!named)
                    throw base::KeyError("the form names no \"container\"; in a design with "
                                         "containers every entry names the one it lies in, "
                                         "\"\" for none");
                const std::string& container = named->text();
                if (!container.empty()) {
                    auto it = areas.find(container);
                    if (it == areas.end())
                        throw base::KeyError("no container " + container);
                    cmd["position"] = it->second;
                }
                if (member(cmd, "type") == Json("container"))
                    areas[member(form, "guid").text()] = member(cmd, "position");
            });
    }

    /// An element for each command marked for inspection; a command that cannot be described
    /// is logged and left out.
    void describeCommands(ReadableTreeBuilder& builder)
    {
        for (const Json& cmd : code_.items()) {
            try {
                describe(builder, cmd);
            } catch (const std::exception&) {
                log().exception("VisionControlHandler.get");
            }
        }
    }

private:
    static void element(ReadableTreeBuilder& builder, const std::string& name, Attributes attrs)
    {
        builder.start(name, std::move(attrs));
        builder.end(name);
    }

    void describe(ReadableTreeBuilder& builder, const Json& cmd)
    {
        const Json& form = cmd.at("form");
        const Json* control = form.find("vision_control");
        if (!control || *control == Json("Ignore"))
            return;
        const Json& position = cmd.at("position");
        auto [xpos, ypos] = absPos(position.at("left"), position.at("top"));
        auto [xsize, ysize] = absPos(position.at("width"), position.at("height"));
        Attributes attrs{{"xpos", xpos},
                         {"ypos", ypos},
                         {"xsize", xsize},
                         {"ysize", ysize},
                         {"invers", "0"},
                         {"action", "0"},
                         {"direction", data::textForm(form.at("direction"))}};
        const Json& data = form.at("data");
        if (data.at("type") == Json("dynamic") && data.at("dataScriptSelect") == Json("NO"))
            attrs.emplace_back("source", data::textForm(data.at("xPath")));

        const Json& type = cmd.at("type");
        if (type == Json("field")) {
            if (!describeData(attrs, data))
                return;
            attrs.emplace_back("font", data::textForm(form.at("font")));
            attrs.emplace_back("maxFontSize", data::textForm(form.at("fontSize")));
            element(builder, "ocr", std::move(attrs));
        } else if (type == Json("bar")) {
            describeData(attrs, data); // a barcode is described even without content
            attrs.emplace_back("type", data::textForm(form.at("barcodeType")));
            element(builder, "barcode", std::move(attrs));
        }
    }

    /// Adds `content`; true when it is not empty.
    bool describeData(Attributes& attrs, const Json& data)
    {
        const Json& type = data.at("type");
        std::string content;
        if (type == Json("static"))
            content = data::textForm(data.at("value"));
        else if (type == Json("dynamic"))
            content = producer_.evaluate(data);
        else
            throw base::ValueError("a data reference of type " + data::textForm(type));
        attrs.emplace_back("content", content);
        return !content.empty();
    }

    /// Percentages of the page as points: (value × size) / 100, in this order of operations.
    std::pair<std::string, std::string> absPos(const Json& x, const Json& y) const
    {
        return {base::realText(readNumber(x) * xPageSize_ / 100),
                base::realText(readNumber(y) * yPageSize_ / 100)};
    }

    /// Calls `step` with each entry of the description; an error that the entry's values
    /// cause is marked as a fault of that entry.
    template <class Step>
    void forEachEntry(Step step)
    {
        std::size_t index = 0;
        for (Json& cmd : code_.items()) {
            try {
                step(cmd);
            } catch (const base::Error&) {
                const Json* type = cmd.isObject() ? cmd.find("type") : nullptr;
                label::rethrowAsDesignFault(
                    design_, label::DesignItem{index, type && type->isText() ? type->text() : ""});
            }
            ++index;
        }
    }

    VisionProducer& producer_;
    std::string design_;
    Json code_;
    Json settings_;
    double xPageSize_ = 0;
    double yPageSize_ = 0;
};

/// The key accessor's settings of a design's label settings; a format without a reader gives
/// no reader, so no keyed look-up.
std::string readerOf(const Json& settings)
{
    const std::string format = data::textForm(settings.at("label_data_format"));
    for (const auto& [name, reader] : label::dataParser)
        if (name == format)
            return std::string(reader);
    return {};
}

std::string textSetting(const Json& settings, std::string_view key)
{
    const Json* value = settings.find(key);
    return value && !value->isNull() ? data::textForm(*value) : std::string();
}

} // namespace

void visionSet(store::MemoryCache& cache, std::string_view master, const Json& values)
{
    store::CacheSpace(cache, kVisionSpace).set(master, values);
}

void VisionControlHandler::get(const web::RouteArgs& args)
{
    begin(args);
    if (!verify())
        return;
    auto& cache = service<store::MemoryCache>();
    ReadableTreeBuilder builder;
    builder.start("validation");
    const std::string master = request().get("master");

    const std::string notification = takeNotification(cache, master);
    if (!notification.empty()) {
        builder.start(notification);
        builder.end(notification);
    }
    const std::optional<Json> masterRecord = store::CacheSpace(cache, kVisionSpace).json(master);
    if (!masterRecord) {
        response().setStatus(404);
        response().write("No vision data found");
        return;
    }

    const std::string designId = masterRecord->at("id").text();
    Json code = storedDesign(services(), designId);
    const Json& settings = labelSettings(designId, code);
    const Json* key = settings.find("label_key");
    const Json labelKey = key && key->isObject() ? *key : Json::object();

    const ProducerServices producerServicesOfServer = producerServices(services());
    VisionProducer producer(producerServicesOfServer, *masterRecord, labelKey);
    producer.initKeyAccess(textSetting(settings, "label_data"), readerOf(settings),
                           textSetting(settings, "label_xpath"), textSetting(labelKey, "xPath"));

    Description description(producer, designId, std::move(code));
    description.addPage(builder);
    if (const Json* script = description.settings().find("labelScript"))
        producer.runLabelScript(data::textForm(*script));
    description.resolveContainers();
    description.describeCommands(builder);

    builder.end("validation");
    response().setContentType("text/xml");
    // The description carries the design's texts: a browser must not run it as a page.
    response().markAsContent();
    response().write(serializeXml(*builder.close()));
}

Json VisionNotifyHandler::proc()
{
    const std::string master = request().get("master");
    const std::string notification = request().get("notification");
    // The text becomes the tag of an element of the next description.
    if (!notification.empty() && !isXmlName(notification))
        throw web::HttpError(400, "notification must be an XML name");
    std::lock_guard lock(notifyMutex());
    store::CacheSpace(service<store::MemoryCache>(), kVisionNotifySpace)
        .set(master, Json(notification));
    return Json::object();
}

void VisionStatusHandler::get(const web::RouteArgs& args)
{
    begin(args);
    if (!verify())
        return;
    const std::string master = request().get("master");
    const std::string url = request().get("url");
    log().debug("VisionStatus {} {}", master, url);
    Json vision = Json::object();
    vision["url"] = url;
    Json msg = Json::object();
    msg["vision"] = std::move(vision);
    service<push::PubSub>().publish(master, msg);
}

void registerVisionHandlers(base::Registry& registry)
{
    using web::HandlerFactory;
    using web::handlerFactory;
    registry.add<HandlerFactory>("vform.VisionControlHandler",
                                 handlerFactory<VisionControlHandler>());
    registry.add<HandlerFactory>("vform.VisionNotifyHandler",
                                 handlerFactory<VisionNotifyHandler>());
    registry.add<HandlerFactory>("vform.VisionStatusHandler",
                                 handlerFactory<VisionStatusHandler>());
}

} // namespace dravo::production
