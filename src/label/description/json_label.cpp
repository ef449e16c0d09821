#include "label/description/json_label.h"

#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "font/font.h"
#include "font/font_catalogue.h"
#include "form/data_object.h"
#include "label/canvas/design_limits.h"
#include "label/canvas/value_source.h"
#include "label/commands/stored_value.h"
#include "label/description/design_fault.h"
#include "label/description/label_command.h"
#include "label/description/shelf_records.h"
#include "label/generator/drawing_task.h"

#include <climits>
#include <cmath>

namespace dravo::label {

using base::Json;
using base::JsonObject;

std::optional<std::string> JobDesignTexts::getDesignBlob(std::string_view id)
{
    if (const auto it = texts_.find(id); it != texts_.end())
        return it->second;
    std::optional<std::string> text = source_ ? source_->getDesignBlob(id) : std::nullopt;
    texts_.emplace(std::string(id), text);
    return text;
}

JsonLabel::JsonLabel(font::FontCatalogue& catalogue, const DescriptionServices& services,
                     ShelfRecords* shelf, pdf::CanvasOptions options)
    : Label(catalogue, options), services_{services.kinds, &designTexts_, services.migrate,
                                           services.decoded},
      designTexts_(services.designs), shelf_(shelf)
{
    // The grid is laid out once the design has set the page up.
    delayedInitialization = true;
    designBlobs = services.designs;
}

JsonLabel::~JsonLabel() = default;

void JsonLabel::loadCode(std::optional<std::string> code, std::optional<std::string> id,
                         std::optional<Json> resolution)
{
    labelDescription = std::make_unique<LabelDescription>(services_);
    labelDescription->loadForJob({.canvas = &target_,
                                  .code = std::move(code),
                                  .id = std::move(id),
                                  .resolution = std::move(resolution)});
    try {
        initialize();
    } catch (const base::Error&) {
        // The page grid is laid out from the "#Label" entry alone.
        labelDescription->rethrowAsFaultOf(labelDescription->settings());
    }
}

LabelDescription& JsonLabel::description() const
{
    if (!labelDescription)
        throw base::ValueError("the job label has no design loaded");
    return *labelDescription;
}

void JsonLabel::parse(ValueSource& parms)
{
    if (mostRecords > 0 && ++records_ > mostRecords)
        throwDesignFault({.reason = base::format("the job data holds more than {} records, the "
                                                 "most one job draws (producer.maxJobRecords)",
                                                 mostRecords),
                          .design = description().id});
    setParms(&parms);
    carryCounters();
    if (first) {
        first = false;
        jobHeader();
    }
    // Evaluated for every record, also when its targets then decide the labels.
    int count = 1;
    try {
        count = copies();
    } catch (const base::Error&) {
        description().rethrowAsFaultOf(description().settings());
    }
    bool targeted = false;
    getReferences([&](std::shared_ptr<JsonObject> reference) {
        targeted = true;
        labelMeta = reference;
        store("$xSize", *reference->find("xSize"));
        store("$ySize", *reference->find("ySize"));
        store("$colors", *reference->find("colors"));
        nlabels(1);
        // What follows (a record without a target, the job trailer) goes to no target.
        labelMeta.reset();
    });
    if (!targeted)
        nlabels(count);
    keepCounters();
}

int JsonLabel::copies()
{
    const std::shared_ptr<const form::DataObject>& path = counterPath();
    if (!path)
        return 1;
    std::optional<double> value;
    try {
        value = parseDecimal(path->evaluate(this));
    } catch (const std::exception&) {
        return 1;
    }
    // Checked before the cast, which is undefined for what no int can hold.
    if (!value || !std::isfinite(*value))
        return 1;
    const double whole = std::trunc(*value);
    if (whole > kMostCopies)
        throw base::ValueError(base::format("label_count: at most {} copies of a label, not {:.0f}",
                                            kMostCopies, whole));
    // Further below 0 than an int holds: still no label, only the item's separators.
    if (whole < INT_MIN)
        return INT_MIN;
    return static_cast<int>(whole);
}

void JsonLabel::genLabel()
{
    checkDrawing(); // every label: a page of a million of them ends at the task's limits
    inc("$labelNo");
    inc("$labelItemNo");
    callstack.clear();
    subLabels = 0;
    description().genLabel(*this);
}

void JsonLabel::loadFont(const std::string& fontName)
{
    if (keepsFont(fontName) || catalogue_.isLoaded(fontName))
        return;
    // Not catalogued: a font uploaded to the design store under that id, which its owner may
    // replace. It is read past the job's cache of design texts once for each document, which
    // keeps the version it found; the registry loads each content of the file only once.
    DesignSource* store = designTexts_.source();
    if (store && !catalogue_.fontPath.contains(fontName)) {
        if (std::optional<std::string> data = store->getDesignBlob(fontName)) {
            try {
                keepFont(font::registerFontContent(fontName, std::move(*data)));
            } catch (const base::ValueError& e) {
                // A file that is no font now leaves the version read before in use.
                std::shared_ptr<const font::Font> before = font::findFont(fontName);
                if (!before)
                    throw;
                base::logger("label").warning("font {} keeps its earlier file: {}", fontName,
                                              e.what());
                keepFont(std::move(before));
            }
            return;
        }
    }
    // A catalogued font, or a file of the server's own font folder.
    Label::loadFont(fontName);
}

void JsonLabel::store(std::string_view name, const Json& value)
{
    if (ValueSource* source = valueSource())
        source->store(name, value);
}

void JsonLabel::inc(std::string_view name)
{
    if (ValueSource* source = valueSource())
        source->inc(name);
}

namespace {

/// The counters that run through the whole job.
constexpr std::string_view kJobCounters[] = {"$pageNo", "$recordNo", "$labelNo"};

} // namespace

void JsonLabel::keepCounters()
{
    ValueSource* source = valueSource();
    if (!source)
        return;
    counters_.clear();
    for (std::string_view name : kJobCounters) {
        Json value = source->jobGet(name);
        if (!value.isNull())
            counters_.emplace_back(std::string(name), std::move(value));
    }
}

void JsonLabel::carryCounters()
{
    // A job data reader starts every record empty; the job's counts go on all the same.
    for (const auto& [name, value] : counters_)
        store(name, value);
}

void JsonLabel::getGroups()
{
    if (groups)
        return;
    if (!shelf_)
        throw base::ValueError("shelf-label bindings cannot be read here");
    groups = shelf_->getGroups(userId.value_or(""), true);
}

namespace {

/// A "#Label" size setting: its integer value, else `fallback` when it is empty.
Json sizeSetting(const LabelCommand& settings, const char* name, std::int64_t fallback)
{
    const std::optional<std::string> text = settings.setting(name);
    if (!text || text->empty())
        return Json(fallback);
    return Json(toInteger(Json(*text), name));
}

/// A value a binding may lack, as its metadata shows it.
template <class T>
Json orNull(const std::optional<T>& value)
{
    return value ? Json(*value) : Json();
}

} // namespace

void JsonLabel::getReferences(const std::function<void(std::shared_ptr<JsonObject>)>& take)
{
    const std::optional<std::string> address = description().getAddress(*this);
    if (!address || address->empty())
        return;
    const LabelCommand& settings = description().settings();
    if (settings.setting("label_indirect_reference") == "YES") {
        getGroups();
        for (const std::string& owner : *groups)
            for (const ShelfBinding& binding : shelf_->bindings(*address, owner))
                take(std::make_shared<JsonObject>(JsonObject{{"target", binding.address},
                                                             {"base", binding.baseStation},
                                                             {"xSize", orNull(binding.xSize)},
                                                             {"ySize", orNull(binding.ySize)},
                                                             {"colors", orNull(binding.colors)}}));
        return;
    }
    const std::optional<std::string> colors = settings.setting("label_colors");
    take(std::make_shared<JsonObject>(
        JsonObject{{"target", *address},
                   {"xSize", sizeSetting(settings, "label_xSize", 232)},
                   {"ySize", sizeSetting(settings, "label_ySize", 88)},
                   {"colors", colors && !colors->empty() ? *colors : std::string("Mono")}}));
}

void JsonLabel::setJobType(const std::string& type)
{
    if (separatorDepth_ == 0)
        jobMeta.type = type;
}

void JsonLabel::fileLabelMeta(int page, std::shared_ptr<JsonObject> meta)
{
    jobMeta.file(page, std::move(meta));
}

} // namespace dravo::label
