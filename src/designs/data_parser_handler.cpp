#include "designs/data_parser_handler.h"

#include "base/config.h"
#include "base/registry.h"
#include "data/file_analyzer.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/memory_cache.h"

namespace dravo::designs {

namespace {

// Interim read of a design's content, until the design store's read path is merged.
struct Content {
    std::string bytes;
    bool text = false;
};

std::optional<Content> readContent(const web::Services& services, const std::string& id)
{
    if (id.empty())
        return std::nullopt;
    auto design = store::getByKeyName<records::Design>(services.get<store::Database>(), id);
    if (!design)
        return std::nullopt;
    if (design->hasCode())
        return Content{*design->code, true};
    if (!design->blobKey || design->blobKey->empty())
        return std::nullopt;
    auto bytes = services.get<store::BlobStore>().read(*design->blobKey);
    if (!bytes)
        return std::nullopt;
    return Content{std::move(*bytes), false};
}

} // namespace

base::Json DataParserHandler::proc()
{
    const std::string id = request().get("id");
    const store::CacheSpace cache(service<store::MemoryCache>(), kAnalyzerCache);
    if (std::optional<base::Json> kept = cache.json(id))
        return *kept;

    const std::optional<Content> content = readContent(services(), id);
    const bool bytes = content && !content->text;
    base::Json description = data::FileAnalyzer(config()).analyze(
        bytes ? std::optional<std::string_view>(content->bytes) : std::nullopt);
    // Only a description of content read is kept: the fallback for an unknown id would fill
    // the cache with whatever ids callers send, and hide the file once it can be read.
    if (bytes)
        cache.set(id, description);
    return description;
}

void registerDataParserHandler(base::Registry& registry)
{
    registry.add<web::HandlerFactory>("dataparser.DataParserHandler",
                                      web::handlerFactory<DataParserHandler>());
}

} // namespace dravo::designs
