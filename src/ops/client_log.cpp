/*
 * Turns log records posted by the client into records of the server's own "log" logger, and
 * provides a page that sets a debug cookie. A post is gathered into a map, converted field by
 * field and handed to the logger. Missing or malformed required fields throw during conversion,
 * and the handler logs that instead of failing the request.
 */
#include "ops/client_log.h"

#include "base/error.h"
#include "base/registry.h"
#include "base/text.h"

#include <chrono>
#include <cmath>

namespace dravo::ops {

namespace {

base::Logger& log()
{
    return base::logger("log");
}

/// The attributes that the record's own members carry.
bool isRecordMember(std::string_view name)
{
    // "levelname" stays an attribute too, so that a level of the page's own shows its name.
    for (std::string_view member :
         {"name", "levelno", "msg", "created", "relativeCreated", "msecs", "threadName"})
        if (name == member)
            return true;
    return false;
}

// Line breaks become visible escapes, so posted text cannot start a log line of its own: "a", a
// newline and "b" come out as the single line a\nb.
std::string oneLine(std::string_view text)
{
    return base::replaceAll(base::replaceAll(text, "\r", "\\r"), "\n", "\\n");
}

// The reference points into the post, so it is valid only as long as the post is.
const std::string& field(const LogPost& post, std::string_view name)
{
    auto it = post.find(name);
    if (it == post.end())
        throw base::KeyError(std::string(name));
    return it->second;
}

double time(const LogPost& post, std::string_view name)
{
    const std::string& text = field(post, name);
    std::optional<double> value = base::parseReal(text);
    // The finite check matters because a parsed infinity or NaN could not be converted to a time
    // point.
    if (!value || !std::isfinite(*value))
        throw base::ValueError(base::format("{} is no number: \"{}\"", name, oneLine(text)));
    return *value;
}

// A levelno from 0 to 1000 wins; otherwise the name decides. With levelno "5000" and levelname
// "ERROR", the number is out of range and "ERROR" is parsed.
base::LogLevel level(const LogPost& post)
{
    if (auto no = post.find("levelno"); no != post.end())
        if (std::optional<std::int64_t> n = base::parseInt(no->second); n && *n >= 0 && *n <= 1000)
            return static_cast<base::LogLevel>(*n);
    if (auto name = post.find("levelname"); name != post.end())
        return base::parseLevel(name->second);
    return base::LogLevel::NotSet;
}

} // namespace

base::LogRecord recordFromPost(const LogPost& post)
{
    base::LogRecord record;
    (void)field(post, "args"); // "()" means none; either way the message is not formatted
    const double created = time(post, "created");
    record.relativeCreated = time(post, "relativeCreated");
    record.msecs = time(post, "msecs");
    // The posted value is in seconds since the epoch, with a fraction: "1.5" becomes 1.5 seconds
    // after it.
    record.created = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(created)));
    record.level = level(post);
    auto text = [&post](std::string_view name) {
        auto it = post.find(name);
        return it == post.end() ? std::string() : oneLine(it->second);
    };
    record.logger = text("name");
    record.message = text("msg");
    record.threadName = text("threadName");
    // Whatever has no member of its own is kept as an attribute, names escaped like values; args
    // is left to the step below, which drops an empty "()".
    for (const auto& [name, value] : post)
        if (!isRecordMember(name) && name != "args")
            record.attributes[oneLine(name)] = oneLine(value);
    if (field(post, "args") != "()")
        record.attributes["args"] = oneLine(field(post, "args"));
    return record;
}

void LogHandler::post(const web::RouteArgs&)
{
    LogPost post;
    // A parameter sent more than once keeps its last value.
    for (const auto& [name, value] : request().params())
        post[name] = value;
    try {
        log().handle(recordFromPost(post));
    } catch (const std::exception&) {
        log().exception("LogHandler");
    }
}

void DebugHandler::get(const web::RouteArgs&)
{
    response().headers().add("Set-Cookie", "DEBUG=True; path=/;");
    response().redirect(request().origin() + "/");
}

void registerClientLog(base::Registry& registry)
{
    registry.add<web::HandlerFactory>("log.LogHandler", web::handlerFactory<LogHandler>());
    registry.add<web::HandlerFactory>("debug.DebugHandler", web::handlerFactory<DebugHandler>());
}

} // namespace dravo::ops
