#include "web/json_request_handler.h"

#include "base/log.h"
#include "web/page_cache.h"

#include <utility>

namespace dravo::web {

void JsonRequestHandler::get(const RouteArgs& args)
{
    begin(args);
    handleCrossDomain();
    prepare();

    std::string callback = request().get("callback");
    if (!callback.empty() && !isDottedIdentifier(callback)) {
        response().error(400, "callback must be a dotted name");
        return;
    }

    PageCache* cache = services().find<PageCache>();
    bool useCache = cache && cacheable && !template_values.get("devServer", false) && !hasSession();
    std::string key = language + request().url();
    std::optional<std::string> text;
    if (useCache) {
        try {
            text = cache->get(key);
            if (text && *text == "null")
                text.reset();
        } catch (const std::exception&) {
            base::logger("web.base").exception("JSON cache look-up failed");
        }
    }
    if (!text) {
        base::JsonWriteOptions options;
        options.indent = indent.value_or(-1);
        options.sortKeys = sort_keys;
        const base::Json value = proc();
        if (refused_)
            return;
        text = base::toJson(value, options);
        if (useCache) {
            try {
                cache->set(key, *text);
            } catch (const std::exception&) {
                base::logger("web.base").exception("JSON cache store failed");
            }
        }
    }
    if (callback.empty()) {
        response().setContentType("application/json");
        // The answer is mostly the whole body (a design's description): it moves there whole.
        if (response().body().empty())
            response().body() = std::move(*text);
        else
            response().write(*text);
    } else {
        response().setContentType("text/javascript");
        response().write(callback + "(" + *text + ")");
    }
}

void JsonRequestHandler::refuse(int status, std::string_view words)
{
    answerRefusal(services(), request(), response(), status, words, true);
    refused_ = true;
}

} // namespace dravo::web
