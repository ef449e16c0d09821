#include "devices/uhlmann/uhlmann_protocol.h"

#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "data/text_form.h"
#include "devices/controllable_factory.h"
#include "devices/uhlmann/uhlmann_frames.h"
#include "net/event_loop.h"
#include "web/application.h"

#include <fmt/format.h>

namespace dravo::devices::uhlmann {

namespace {

base::Logger& log()
{
    return base::logger("uhlmann");
}

constexpr std::string_view kRequestPrefix = "XMLSET ";

std::string_view stripped(std::string_view text)
{
    constexpr std::string_view kWhite = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kWhite);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

const base::Json& setting(const LineSettings& line, std::string_view key)
{
    const base::Json* value = line.parms.find(key);
    if (!value)
        throw base::KeyError(fmt::format("{}: the entry has no {}", line.name, key));
    return *value;
}

const std::string& textSetting(const LineSettings& line, std::string_view key)
{
    const base::Json& value = setting(line, key);
    if (!value.isText())
        throw base::TypeError(fmt::format("{}: {} must be a text", line.name, key));
    return value.text();
}

const std::string& fieldName(const base::Json& name, const std::string& element)
{
    if (!name.isText())
        throw base::TypeError(fmt::format("map: the field name for {} must be a text", element));
    return name.text();
}

} // namespace

FieldTable requestFields(const base::Json& parms, const std::string& runId, const FieldTable& attrs)
{
    FieldTable fields;
    fields.set("runId", runId);
    const base::Json* map = parms.find("map");
    if (!map && !attrs.empty())
        throw base::KeyError("the entry has no map");
    for (const auto& [element, text] : attrs.entries()) {
        const base::Json* target = map->isObject() ? map->find(element) : nullptr;
        if (!target)
            fields.set(element, text);
        else if (target->isArray())
            for (const base::Json& name : target->items())
                fields.set(fieldName(name, element), text);
        else
            fields.set(fieldName(*target, element), text);
    }
    const base::Json* defaults = parms.find("defaults");
    if (!defaults)
        throw base::KeyError("the entry has no defaults");
    if (defaults->isObject())
        for (const auto& [name, value] : defaults->members())
            if (!fields.contains(name))
                fields.set(name, value.isText() ? value.text() : data::textForm(value));
    return fields;
}

std::string maskedFields(const FieldTable& fields)
{
    std::string out;
    for (const auto& [name, value] : fields.entries()) {
        if (!out.empty())
            out += ", ";
        out += name + "=" + (name == "runId" ? std::string("*****") : value);
    }
    return out;
}

UhlmannProtocol::UhlmannProtocol(std::weak_ptr<ControllableFactory> device,
                                 std::shared_ptr<const LineSettings> line)
    : TerminatorProtocol(std::move(device)), line_(std::move(line))
{
}

void UhlmannProtocol::connectionMade(std::shared_ptr<net::TcpConnection> connection)
{
    log().info("{}: Connected", line_->name);
    TerminatorProtocol::connectionMade(std::move(connection));
    onWorker("Login failed", [](UhlmannProtocol& self) { self.login(); });
}

void UhlmannProtocol::connectionLost(const std::string& reason)
{
    TerminatorProtocol::connectionLost(reason);
    log().warning("{}: Connection lost", line_->name);
    if (transport)
        transport->abort();
    // A connection that a newer one replaced leaves the device alone.
    if (auto owner = device(); owner && wasCurrent())
        owner->connectionLost();
}

void UhlmannProtocol::terminatorFound()
{
    log().debug("{}: Request received", line_->name);
    const std::string line(stripped(data));
    data.clear();
    if (!line.starts_with(kRequestPrefix)) {
        log().error("{}: Invalid request received {}", line_->name, line);
        return;
    }
    // The line is copied into the work: the buffer fills again at once.
    onWorker("Request failed: " + line,
             [line](UhlmannProtocol& self) { self.processRequest(line); });
}

void UhlmannProtocol::login()
{
    sendFrame(loginFrame(textSetting(*line_, "deviceId")));
}

void UhlmannProtocol::processRequest(const std::string& line)
{
    const UhlmannHandler message =
        UhlmannHandler::read(std::string_view(line).substr(kRequestPrefix.size()));
    const FieldTable fields = requestFields(line_->parms, line_->config.runId(), message.attrs);
    log().debug("{}", line);
    log().debug("{}: Request fields {}", line_->name, maskedFields(fields));
    const net::HttpResponse answer =
        line_->app.getResponse("POST", textSetting(*line_, "provisioningUrl"), fields.entries());
    if (!message.id) {
        // Without a message there is no ID to answer to, and the line server could not match
        // an answer to anything.
        log().error("{}: Request without MSG, not answered: {}", line_->name, line);
        return;
    }
    sendFrame(
        answerFrame(textSetting(*line_, "deviceId"), *message.id, answer.status, answer.body));
}

void UhlmannProtocol::sendFrame(std::string frame)
{
    auto self = std::static_pointer_cast<UhlmannProtocol>(shared_from_this());
    line_->loop.post([self, frame = std::move(frame)]() mutable {
        // This connection's transport, never the device's current one: once it has gone the
        // write is dropped.
        if (self->transport && self->transport->isOpen())
            self->transport->write(std::move(frame));
    });
}

void UhlmannProtocol::onWorker(std::string what, std::function<void(UhlmannProtocol&)> work)
{
    auto self = std::static_pointer_cast<UhlmannProtocol>(shared_from_this());
    const web::Executor& executor = line_->app.executor();
    try {
        if (!executor)
            throw base::Error("the application has no worker pool");
        executor([self, what = std::move(what), work = std::move(work)] {
            try {
                work(*self);
            } catch (...) {
                log().exception("{}: {}", self->line_->name, what);
            }
        });
    } catch (...) {
        log().exception("{}: {}", line_->name, what);
    }
}

} // namespace dravo::devices::uhlmann
