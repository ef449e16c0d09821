#include "push/log_views.h"

#include "base/config.h"
#include "base/registry.h"
#include "base/text.h"
#include "push/log_publishing_handler.h"
#include "push/pub_sub.h"

#include <algorithm>
#include <vector>

namespace dravo::push {

namespace {

constexpr const char* kMask = "********";

bool namesSecret(std::string_view key)
{
    const std::string lower = base::toLower(key);
    for (std::string_view word : {"key", "secret", "password", "token"})
        if (lower.find(word) != std::string::npos)
            return true;
    return lower == "runid";
}

base::Json masked(const base::Json& value, bool all, std::string_view path)
{
    if (all && !value.isObject() && !value.isArray())
        return base::Json(kMask);
    if (value.isArray()) {
        base::Json out = base::Json::array();
        for (const base::Json& item : value.items())
            out.push(masked(item, all, path));
        return out;
    }
    if (!value.isObject())
        return value;
    base::Json out = base::Json::object();
    for (const auto& [key, member] : value.members()) {
        const std::string at = path.empty() ? key : std::string(path) + "." + key;
        const bool hide = all || at == "manhole.users" || namesSecret(key);
        out[key] = hide && !member.isObject() && !member.isArray() ? base::Json(kMask)
                                                                   : masked(member, hide, at);
    }
    return out;
}

} // namespace

std::string newestFirst(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, size));
        text.remove_prefix(size);
    }
    std::string out;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        out += *it;
    return out;
}

base::Json maskSecrets(const base::Json& config)
{
    return masked(config, false, "");
}

LogViewHandler::LogViewHandler()
{
    templateName = "logview.html";
    cacheable = false;
}

bool LogViewHandler::prepare()
{
    if (!LicensedRequestHandler::prepare())
        return false;
    const base::Config& config = service<base::Config>();
    // Every line end form is read as one line feed.
    std::string text = base::readFile(config.text("logging.conf.handlers.file.filename"));
    text = base::replaceAll(base::replaceAll(text, "\r\n", "\n"), "\r", "\n");
    if (!base::isValidUtf8(text))
        text = base::toUtf8(base::toUtf32(text));
    template_values["log"] = newestFirst(text);
    template_values["topic"] = LogPublishingHandler::startPublishing(service<PubSub>());
    return true;
}

ConfigViewHandler::ConfigViewHandler()
    : msg("Finding values is easier in the <a href='/sortedConfigView'>sorted view</a>.")
{
    templateName = "configview.html";
    // Rendered afresh for every request: the two views share one template.
    cacheable = false;
}

bool ConfigViewHandler::prepare()
{
    if (!LicensedRequestHandler::prepare())
        return false;
    base::JsonWriteOptions options;
    options.indent = 4;
    options.sortKeys = sorted_keys;
    template_values["config"] = base::toJson(maskSecrets(service<base::Config>().tree()), options);
    template_values["msg"] = msg; // HTML with a link; shown as it stands
    return true;
}

SortedConfigViewHandler::SortedConfigViewHandler()
{
    sorted_keys = true;
    msg = "Please note that some dictionaries are order dependent. Sorting them has destroyed "
          "this order. Please use the <a href='/configView'>unsorted view</a> for them.";
}

void registerLogViews(base::Registry& registry)
{
    registry.addModule("standalone.logviewer");
    registry.add("standalone.logviewer.LogViewHandler", web::handlerFactory<LogViewHandler>());
    registry.add("standalone.logviewer.ConfigViewHandler",
                 web::handlerFactory<ConfigViewHandler>());
    registry.add("standalone.logviewer.SortedConfigViewHandler",
                 web::handlerFactory<SortedConfigViewHandler>());
}

} // namespace dravo::push
