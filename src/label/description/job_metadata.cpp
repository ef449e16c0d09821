// What a finished job's PDF carries: its labels' targets, page by page, for the shelf-label
// sender and the mail splitter.

#include "base/error.h"
#include "label/description/json_label.h"

#include <zlib.h>

namespace dravo::label {

using base::Json;
using base::JsonObject;

namespace {

/// The readers look the metadata up under this name.
constexpr const char* kAttachmentName = "esl.json.gz";

} // namespace

std::string zlibStream(std::string_view bytes)
{
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    const int status = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                                 reinterpret_cast<const Bytef*>(bytes.data()),
                                 static_cast<uLong>(bytes.size()), Z_DEFAULT_COMPRESSION);
    if (status != Z_OK)
        throw base::SystemError("cannot compress the job metadata (zlib status " +
                                std::to_string(status) + ")");
    out.resize(size);
    return out;
}

void JobMeta::file(int page, std::shared_ptr<JsonObject> meta)
{
    // Pages fill one after the other: a page is the last one filed or a new one after it, so a
    // job of many pages is filed in linear time.
    if (labels.empty() || labels.back().first < page) {
        labels.emplace_back(page, std::move(meta));
        return;
    }
    for (auto it = labels.rbegin(); it != labels.rend(); ++it)
        if (it->first == page) {
            it->second = std::move(meta);
            return;
        }
    labels.emplace_back(page, std::move(meta));
}

Json JobMeta::toJson() const
{
    JsonObject pages;
    for (const auto& [page, meta] : labels)
        pages.set(std::to_string(page), Json(*meta));
    return Json(JsonObject{{"type", type}, {"labels", Json(std::move(pages))}});
}

std::string JsonLabel::getpdfdata()
{
    carryCounters();
    jobTrailer();
    if (jobMeta.type != "Print") {
        // One line with ", " and ": ", ASCII only, reals in positional form (50.0, 1e+16): the
        // form the readers were written against.
        addAttachment(
            kAttachmentName,
            zlibStream(base::toJson(
                jobMeta.toJson(),
                base::JsonWriteOptions{.reals = base::JsonWriteOptions::Reals::Positional})));
    }
    return Label::getpdfdata();
}

} // namespace dravo::label
