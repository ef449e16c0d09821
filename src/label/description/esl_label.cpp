/*
 * Turns each record into labels for shelf tags and packs what their sender needs into the PDF's
 * keywords. `parse` finds the record's address and draws one label per binding, or a single one
 * addressed directly. `labelMeta` is set only while a label is being made. Stations gather in
 * `stationMap` on the first record that uses bindings, and `keywords` joins them with the job
 * metadata at the end.
 */
#include "label/description/esl_label.h"

#include "base/error.h"
#include "base/text.h"
#include "label/description/label_command.h"

#include <algorithm>
#include <memory>

namespace dravo::label {

using base::Json;
using base::JsonObject;

namespace {

/// The PDF colour space that suits a tag's colour kind; anything unknown is grey.
std::string colorSpace(const std::optional<std::string>& colors)
{
    // An absent colour kind compares unequal to any text and so ends as grey.
    if (colors == "RGB")
        return "DeviceRGB";
    return "DeviceGray";
}

/// The display of a directly addressed label, whose tag is not known here.
constexpr int kDirectWidth = 232;
constexpr int kDirectHeight = 88;

template <class T>
Json orNull(const std::optional<T>& value)
{
    return value ? Json(*value) : Json();
}

/// A station's entry as the sender reads it. The credentials keep their places, empty.
Json stationEntry(const std::optional<std::string>& id, const ShelfStation& station)
{
    if (!id)
        return Json(JsonObject{{"clientId", ""},
                               {"clientSecret", ""},
                               {"authUrl", ""},
                               {"refreshToken", ""},
                               {"labelUrl", ""}});
    return Json(JsonObject{{"clientId", station.clientId},
                           {"clientSecret", ""},
                           {"authUrl", station.authUrl},
                           {"labelUrl", station.labelUrl},
                           {"refreshToken", ""}});
}

} // namespace

void EslLabel::getStationMap()
{
    if (stationMap)
        return;
    // Runs before the map exists, so if it throws, the next record tries again. The loop below
    // reads `groups`.
    getGroups();
    // Present from here on, so that a failure below is not retried with every record.
    stationMap.emplace();
    // The entry for no station comes first and stays as it is, since an empty id equals no
    // station's id.
    stationMap->emplace_back(std::nullopt, ShelfStation{});
    for (const std::string& owner : *groups)
        for (ShelfStation& station : shelfRecords()->stations(owner)) {
            auto known = std::find_if(stationMap->begin(), stationMap->end(),
                                      [&](const auto& entry) { return entry.first == station.id; });
            // Stations A and B from the user and A again from a group give the order A, B, with
            // the group's data for A.
            if (known != stationMap->end())
                known->second = std::move(station);
            else {
                // The id is copied out first because the station that holds it is moved away in
                // the same call.
                std::string id = station.id;
                stationMap->emplace_back(std::move(id), std::move(station));
            }
        }
}

void EslLabel::parse(ValueSource& parms)
{
    setParms(&parms);
    carryCounters();
    const std::optional<std::string> address = description().getAddress(*this);
    if (address && !address->empty()) {
        if (description().settings().setting("label_indirect_reference") == "YES") {
            // Must come before the loop, which reads `groups`: the first call loads them, later
            // calls return at once.
            getStationMap();
            // An address with two bindings for one owner and one for another gives three labels.
            for (const std::string& owner : *groups)
                for (const ShelfBinding& binding : shelfRecords()->bindings(*address, owner))
                    labelForTag(*address, binding);
        } else {
            directLabel(*address);
        }
    }
    // Reached by a record without an address too, so the counters carried in above are kept in
    // either case.
    keepCounters();
}

void EslLabel::labelForTag(const std::string& address, const ShelfBinding& binding)
{
    // Held by a shared pointer because `JobMeta::file` keeps its own share: the reset at the end
    // leaves metadata already filed under a page intact.
    labelMeta =
        std::make_shared<JsonObject>(JsonObject{{"address", address},
                                                {"target", binding.id},
                                                {"station", binding.baseStation},
                                                {"tag", binding.tagId},
                                                {"maxWidth", orNull(binding.xSize)},
                                                {"maxHeight", orNull(binding.ySize)},
                                                {"colorSpace", colorSpace(binding.colors)}});
    // The tag's values go into the record before `nlabels`, so that the design can use them while
    // it is drawn. They are stored anew for each tag, as two tags of one address may differ in
    // size.
    store("$xSize", orNull(binding.xSize));
    store("$ySize", orNull(binding.ySize));
    store("$colors", orNull(binding.colors));
    nlabels(1);
    labelMeta.reset();
}

void EslLabel::directLabel(const std::string& address)
{
    // Only the address is known without a binding, so the target, station and tag are left out
    // rather than written as null.
    labelMeta = std::make_shared<JsonObject>(JsonObject{{"address", address}});
    store("$xSize", kDirectWidth);
    store("$ySize", kDirectHeight);
    store("$colors", "DeviceGray");
    nlabels(1);
    labelMeta.reset();
}

std::string EslLabel::keywords() const
{
    // Stays JSON null when no record used bindings. Otherwise the entry without an id is written
    // under the key "null".
    Json stations;
    if (stationMap) {
        JsonObject byId;
        for (const auto& [id, station] : *stationMap)
            byId.set(id.value_or("null"), stationEntry(id, station));
        stations = Json(std::move(byId));
    }
    const Json text(JsonObject{{"stations", std::move(stations)}, {"labels", jobMeta.toJson()}});
    // Compressed bytes are not text, so Base64 comes last; a reader has to undo the steps in
    // reverse.
    return base::base64Encode(zlibStream(base::toJson(
        text, base::JsonWriteOptions{.reals = base::JsonWriteOptions::Reals::Positional})));
}

void EslLabel::jobTrailer()
{
    // `JsonLabel::getpdfdata` calls this before it builds the PDF, when the metadata of all labels
    // has been gathered.
    setKeywords(keywords());
}

} // namespace dravo::label
