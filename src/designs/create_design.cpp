/*
 * Builds a label design out of a data file and stores it for the signed-in user. `prepare` loads
 * the file's record, analyses its content and passes both on to `designFromData`, which makes one
 * "#Label" entry and a stack of commands, a row for each usable data path. The result is checked
 * against the size limit, written as a new record and opened in the editor. When `prepare` returns
 * true, the template page is still to be shown; its 404 and its redirect have already answered and
 * return false.
 */
#include "designs/create_design.h"

#include "barcode/ean.h"
#include "base/config.h"
#include "base/crypto.h"
#include "base/text.h"
#include "data/file_analyzer.h"
#include "data/read_json_job.h"
#include "designs/design_content.h"
#include "designs/design_store.h"
#include "designs/design_writer.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/model.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace dravo::designs {

namespace {

/// The stack of created commands fills the label's height, each row at most this tall (in
/// percent of the label) so that a file of few columns does not give huge rows.
constexpr double kMaxRowHeight = 20;

bool allDigits(std::string_view value)
{
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// The integration fields' names, which every description lists and no created design prints.
std::set<std::string, std::less<>> integrationFields(const base::Config& config)
{
    std::set<std::string, std::less<>> names;
    // A setting that is absent or no object gives an empty set, and then no path is held back on
    // its account.
    const base::Json* fields = config.find("deviceIntegration.integrationFields");
    if (fields && fields->isObject())
        for (const auto& [name, value] : fields->members())
            names.insert(name);
    return names;
}

/// The JSON label path: the first candidate whose nodes the reader hands on as records.
std::string jsonLabelPath(const base::Json& candidates, std::string_view content)
{
    // Until one yields a record, each usable candidate costs a full parse with a fresh reader
    // whose callback only counts. A candidate whose parse throws is passed over even if records
    // were counted before the error.
    for (const base::Json& candidate : candidates.items()) {
        if (!candidate.isText() || candidate.text().empty())
            continue;
        std::size_t records = 0;
        data::ReadJsonJob reader;
        reader.setLabelPath(candidate.text());
        reader.setCreateLabel([&records](data::JobParser&) { ++records; });
        try {
            reader.parse(content);
        } catch (const std::exception&) {
            continue;
        }
        if (records > 0)
            return candidate.text();
    }
    return "/";
}

std::string labelPath(const base::Json& analysis, std::string_view content)
{
    const base::Json* candidates = analysis.find("struct");
    if (!candidates || !candidates->isArray())
        return "/";
    if (analysis.get("formatName", "") == "json")
        return jsonLabelPath(*candidates, content);
    // The first candidate is passed over: ["/", "/orders/order"] gives "/orders/order", and a list
    // of one gives "/".
    if (candidates->size() > 1 && (*candidates)[1].isText())
        return (*candidates)[1].text();
    return "/";
}

/// The last step of a data path, which names the command and prompts for its value.
std::string shortName(const std::string& path)
{
    std::string_view name = path;
    // Trailing slashes go first, or the last step would be empty: "/orders/order/" gives "order"
    // and "/order/@id" gives "id". A path of slashes alone comes back whole, and a separator at
    // the very end, as in "a@", cuts nothing off.
    while (!name.empty() && name.back() == '/')
        name.remove_suffix(1);
    const std::size_t cut = name.find_last_of("/@");
    if (cut != std::string_view::npos && cut + 1 < name.size())
        name.remove_prefix(cut + 1);
    return name.empty() ? path : std::string(name);
}

/// A dynamic data reference with its twelve keys in their order.
base::Json dynamicReference(const std::string& path, const std::string& sample)
{
    base::Json data = base::Json::object();
    data["value"] = "";
    data["type"] = "dynamic";
    data["prompt"] = shortName(path);
    data["xPath"] = path;
    data["sample"] = sample;
    data["fieldType"] = "TEXT";
    data["min"] = "";
    data["max"] = "";
    data["textmapping"] = base::Json::object();
    data["dataScript"] = "";
    data["dataMapping"] = "NO";
    data["dataScriptSelect"] = "NO";
    return data;
}

base::Json command(const std::string& path, const std::string& sample, double top, double height)
{
    // One test decides both the command's type and the keys of its form. An empty sample is no EAN
    // and so gives a text field.
    const bool ean = isValidEan(sample);
    base::Json entry = base::Json::object();
    entry["type"] = ean ? "bar" : "field";
    base::Json position = base::Json::object();
    position["top"] = top;
    // With the width below, this leaves two percent of the label free at either side.
    position["left"] = 2.0;
    position["width"] = 96.0;
    position["height"] = height;
    entry["position"] = std::move(position);
    base::Json form = base::Json::object();
    form["name"] = shortName(path);
    if (ean) {
        form["barcodeType"] = sample.size() == 13 ? "EAN-13" : "EAN-8";
        form["humanReadable"] = "YES";
    } else {
        form["font"] = "Helvetica";
        form["fontSize"] = "12";
        form["minFontSize"] = "6";
    }
    form["data"] = dynamicReference(path, sample);
    entry["form"] = std::move(form);
    return entry;
}

} // namespace

bool isValidEan(std::string_view value)
{
    const int length = static_cast<int>(value.size());
    // The number is valid when `prepareNumber` gives it back unchanged: 96385074 ends in its own
    // check digit 4, 96385075 does not. Length and digits are tested first, so the call sees a
    // complete number.
    return (length == 13 || length == 8) && allDigits(value) &&
           barcode::prepareNumber(value, length) == value;
}

base::Json designFromData(const base::Config& config, const std::string& dataId,
                          const base::Json& analysis, std::string_view content)
{
    base::Json form = base::Json::object();
    form["label_data"] = dataId;
    form["label_data_format"] = analysis.get("formatName", "");
    form["label_xpath"] = labelPath(analysis, content);
    form["label_edited"] = "NO";
    base::Json label = base::Json::object();
    label["type"] = "#Label";
    label["form"] = std::move(form);

    const std::set<std::string, std::less<>> integration = integrationFields(config);
    std::vector<std::pair<std::string, std::string>> fields;
    if (const base::Json* values = analysis.find("values"); values && values->isArray())
        for (const base::Json& row : values->items()) {
            // A row is an array of a path and its samples; one of another shape is skipped, and
            // the design is still made from the rest.
            if (!row.isArray() || row.size() < 2 || !row[0].isText())
                continue;
            const std::string& path = row[0].text();
            if (path.empty() || path.starts_with('$') || integration.contains(path))
                continue;
            const base::Json& samples = row[1];
            // Just the first sample is used, and only when it is JSON text: a number or a missing
            // sample becomes "", hence a text field.
            const bool sampled = samples.isArray() && samples.size() > 0 && samples[0].isText();
            fields.emplace_back(path, sampled ? samples[0].text() : "");
        }

    base::Json code = base::Json::array();
    code.push(std::move(label));
    // With no fields, `max` avoids a division by zero. Three fields would get 32 each and are
    // capped at 20, with tops at 2, 22 and 42; twelve get 8 each and end at 98.
    const double height = std::min(kMaxRowHeight, 96.0 / std::max<std::size_t>(1, fields.size()));
    double top = 2;
    for (const auto& [path, sample] : fields) {
        code.push(command(path, sample, top, height));
        top += height;
    }
    return code;
}

bool CreateDesignHandler::prepare()
{
    if (!UserRequestHandler::prepare())
        return false;
    const std::string id = request().get("id");
    auto& db = service<store::Database>();
    std::optional<records::Design> data = store::getByKeyName<records::Design>(db, id);
    if (!data || !data->is(records::design_status::Data)) {
        errorPage(404);
        return false;
    }
    // For another user's file nothing is created; returning true lets the template show the file's
    // name.
    if (data->owner != *userId) {
        template_values["dataName"] = data->name.value_or("");
        return true;
    }

    const DesignRead read = DesignContent(services()).getDesignBlobInternal(id);
    const std::string content = read.content.value_or("");
    const base::Json analysis = data::FileAnalyzer(config()).analyze(content);
    const base::Json code = designFromData(config(), id, analysis, content);

    base::Json meta = base::Json::object();
    meta["name"] = data->name.value_or("Design");
    meta["description"] = _("New Label");
    const std::string designId = base::uuid4();
    std::string text = base::toJson(code);
    // Checked before anything is written, so an oversized description leaves no new record or blob
    // behind.
    if (const std::optional<DesignLimit> crossed = designLimitCrossed(text))
        throw designTooLarge(services(), request(), *crossed);
    const DesignStore designs(services());
    writeBlob(db, service<store::BlobStore>(), designId, *userId,
              std::string(records::design_status::Design), meta, std::move(text), "", false,
              &designs);
    // The record made under the new id is read back here because `storeDesign` takes a record, not
    // an id.
    std::optional<records::Design> design = store::getByKeyName<records::Design>(db, designId);
    designs.storeDesign(*design, true);
    response().redirect("/jqedit.html#" + designId);
    return false;
}

} // namespace dravo::designs
