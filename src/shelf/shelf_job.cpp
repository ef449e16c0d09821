/*
 * Takes the label list out of a job PDF and draws its pages as tag pictures. readLabels fetches
 * the attachment, unpacks it with inflateZlib, parses the JSON and checks each member's page
 * number and target; one bad member fails the whole list. Sizes are not checked there but in
 * tagSize, whose two numbers fit the width and height of tagPicture.
 */
#include "shelf/shelf_job.h"

#include "base/error.h"
#include "image/png_writer.h"
#include "pdf/pdf_file_reader.h"
#include "pdf/pdfium_document.h"

#include <charconv>
#include <zlib.h>

namespace dravo::shelf {

namespace {

// Decimal digits only: "1", "10"; a sign, blanks or a fraction are no page number.
int pageNumber(const std::string& name, int pageCount)
{
    int page = 0;
    const char* end = name.data() + name.size();
    const auto [ptr, ec] = std::from_chars(name.data(), end, page);
    // from_chars takes a leading minus and stops quietly at the first character it cannot use, so
    // both are tested here: "2.5" is read as 2 with ptr at the dot and is refused, while "01"
    // passes as page 1.
    if (name.empty() || name[0] == '-' || name[0] == '+' || ec != std::errc() || ptr != end)
        throw base::ValueError("the label member \"" + name + "\" is no page number");
    if (page < 1 || page > pageCount)
        throw base::ValueError("the label member \"" + name + "\" names no page of the " +
                               std::to_string(pageCount) + "-page document");
    return page;
}

int sizeOf(const base::Json& entry, std::string_view name, int fallback)
{
    const base::Json& value = entry.at(name);
    if (value.isNull())
        return fallback;
    // Accepts 1 to 100000, which also keeps the cast to int within range; a size above the limit
    // gets the same message as 0 or a text.
    if (!value.isInt() || value.isBigInt() || value.asInt() < 1 || value.asInt() > 100000)
        throw base::ValueError("the label's " + std::string(name) + " is no positive whole number");
    return static_cast<int>(value.asInt());
}

} // namespace

std::string inflateZlib(std::string_view data)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw base::ValueError("cannot start inflating");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[16384];
    int rc = Z_OK;
    // Each round moves up to 16384 bytes into out. Input that stops early leaves inflate without
    // progress: it answers Z_BUF_ERROR, the loop ends, and the missing Z_STREAM_END becomes the
    // ValueError below. Bytes after the end of the stream are ignored.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - zs.avail_out);
        if (rc == Z_BUF_ERROR && zs.avail_in == 0)
            break;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw base::ValueError("the label list is no complete zlib stream");
    return out;
}

std::vector<LabelEntry> readLabels(const pdf::PdfFileReader& reader)
{
    std::optional<std::string> packed;
    try {
        packed = reader.getAttachment("esl.json.gz");
    } catch (const base::KeyError& e) {
        // No tree of embedded files, or a broken one: the reader names only the missing key.
        throw base::ValueError(std::string("the PDF carries no label list \"esl.json.gz\": no "
                                           "usable embedded files (") +
                               e.what() + ")");
    }
    if (!packed)
        throw base::ValueError("the PDF carries no label list \"esl.json.gz\"");
    const base::Json meta = base::parseJson(inflateZlib(*packed));
    if (!meta.isObject() || !meta.contains("labels"))
        throw base::KeyError("the label list has no labels");
    const int pageCount = reader.getNumPages();
    std::vector<LabelEntry> out;
    for (const auto& [name, entry] : meta.at("labels").members())
        out.push_back({pageNumber(name, pageCount), entry.at("target").text(), entry});
    return out;
}

std::pair<int, int> tagSize(const base::Json& entry)
{
    return {sizeOf(entry, "xSize", 232), sizeOf(entry, "ySize", 88)};
}

std::string tagPicture(const pdf::PDFiumDocument& document, int page, int width, int height)
{
    pdf::PDFiumPage loaded = document.loadPage(page);
    return image::writePng(loaded.render(width, height, {.aalevel = 2, .mono = true}));
}

} // namespace dravo::shelf
