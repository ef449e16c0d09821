#include "designs/data_parser_handler.h"

#include "base/config.h"
#include "base/registry.h"
#include "data/file_analyzer.h"
#include "designs/design_content.h"
#include "designs/upload_check.h"
#include "store/memory_cache.h"

namespace dravo::designs {

base::Json DataParserHandler::proc()
{
    const std::string id = request().get("id");
    const store::CacheSpace cache(service<store::MemoryCache>(), kAnalyzerCache);
    if (std::optional<base::Json> kept = cache.json(id))
        return *kept;

    // The file is read and analysed whole, as its upload was checked, and in the same turns;
    // a request that waited for its turn may find the description that the one before it made.
    const CheckTurn turn;
    if (std::optional<base::Json> kept = cache.json(id))
        return *kept;

    // A label design's own code is text, no data file: it gets the fallback description.
    const DesignRead read = DesignContent(services()).getDesignBlobInternal(id);
    const bool bytes = read.content && !read.isText;
    base::Json description = data::FileAnalyzer(config()).analyze(
        bytes ? std::optional<std::string_view>(*read.content) : std::nullopt);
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
