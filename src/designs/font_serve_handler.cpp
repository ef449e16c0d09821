/*
 * Serves a font by name from three sources, tried in order: a catalogue font with a file, a
 * catalogue font known only by its family, and a font uploaded as a design. The first source that
 * knows the name settles the answer, even when that answer is 404. Catalogue answers are marked
 * for public caching, while an uploaded font gets no Cache-Control here.
 */
#include "designs/font_serve_handler.h"

#include "base/config.h"
#include "base/json.h"
#include "base/zip_reader.h"
#include "designs/design_content.h"
#include "font/font_catalogue.h"
#include "records/design.h"
#include "store/model.h"

#include <algorithm>

namespace dravo::designs {

namespace {

/// The file name of the answer: what stands between its quotation marks can't be left early.
std::string attachment(std::string_view name)
{
    // Quotation marks, backslashes and control characters are dropped, so a"b gives ab.ttf. The
    // cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would otherwise be
    // negative, compare below 0x20 and be lost.
    std::string clean;
    for (char c : name)
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            clean += c;
    return "attachment; filename=\"" + clean + ".ttf\"";
}

std::optional<std::string> fontFile(const font::FontLocation& location)
{
    // With a member, `path` is a ZIP archive that holds the font; without one, it is the font file
    // itself.
    if (location.member)
        return base::ZipReader(location.path).read(*location.member);
    if (location.path.empty())
        return std::nullopt;
    return base::readFile(location.path);
}

} // namespace

void FontServeHandler::get(const web::RouteArgs& args)
{
    const font::FontCatalogue& catalogue = font::fontCatalogue(service<base::Config>());
    std::string name = args.empty() ? std::string() : args[0];
    // Followed one step only. The new name then serves for all lookups below and for the file name
    // of the answer.
    if (auto renamed = catalogue.fontMap.find(name); renamed != catalogue.fontMap.end())
        name = renamed->second;

    if (auto file = catalogue.fontPath.find(name); file != catalogue.fontPath.end()) {
        std::optional<std::string> bytes = fontFile(file->second);
        // A listed file that gives no bytes ends as 404; the family data and the uploaded fonts
        // are not tried for it.
        if (!bytes || bytes->empty())
            return response().setStatus(404);
        response().setContentType("application/x-font-ttf");
        response().markAsContent();
        response().headers().set("Content-Disposition", attachment(name));
        response().headers().set("Cache-Control", "public");
        response().body() = std::move(*bytes);
        return;
    }

    if (auto member = catalogue.fontToFamily.find(name); member != catalogue.fontToFamily.end()) {
        // The slot is the font's position in its family and the key to its weight and style: a
        // name found third gives slot 2 and the entry for 2. It stays 0 when the family has no
        // slots or does not list the name.
        int slot = 0;
        if (const font::FamilySlots* slots = catalogue.family(member->second)) {
            auto at = std::find(slots->begin(), slots->end(), std::optional<std::string>(name));
            if (at != slots->end())
                slot = static_cast<int>(at - slots->begin());
        }
        const auto& [weight, style] = catalogue.reverseIndexMap.at(slot);
        base::Json data = base::Json::object();
        data["family"] = member->second;
        data["weight"] = weight;
        data["style"] = style;
        response().setContentType("application/json");
        response().markAsContent();
        response().headers().set("Cache-Control", "public");
        response().write(base::toJson(data));
        return;
    }

    // Uploaded fonts only: any other design is its owner's business.
    std::optional<records::Design> design =
        name.empty() ? std::nullopt
                     : store::getByKeyName<records::Design>(service<store::Database>(), name);
    // The kind is tested before any content is read, and a wrong kind gets the same 404 as an
    // unknown id, so the answer does not tell that such a design exists.
    if (!design || !design->is(records::design_status::Font))
        return response().setStatus(404);
    // From here `name` is the record's id, which also becomes the file name of the answer.
    std::optional<std::string> content = DesignContent(services()).getDesignBlob(name);
    if (!content)
        return response().setStatus(404);
    response().setContentType("application/x-font-ttf");
    response().markAsContent();
    response().headers().set("Content-Disposition", attachment(name));
    response().body() = std::move(*content);
}

} // namespace dravo::designs
