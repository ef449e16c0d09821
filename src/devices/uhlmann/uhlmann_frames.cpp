#include "devices/uhlmann/uhlmann_frames.h"

#include "data/xml_writer.h"

#include <fmt/format.h>

namespace dravo::devices::uhlmann {

namespace {

// The line reads a tab or a line feed in an attribute as it stands, so only the quotation mark is
// added to what element content escapes.
constexpr data::XmlEscaping kLineAttribute{.quote = "&quot;"};

std::string startTag(std::string_view deviceId, std::string_view id, std::string_view type)
{
    return fmt::format(R"(<MSG DEV="{}" ID="{}" TYPE="{}">)", escapeAttribute(deviceId),
                       escapeAttribute(id), escapeAttribute(type));
}

std::string element(std::string_view name, std::string_view text)
{
    if (text.empty())
        return fmt::format("<{} />", name);
    return fmt::format("<{0}>{1}</{0}>", name, escapeText(text));
}

} // namespace

std::string escapeText(std::string_view text)
{
    return data::xmlEscaped(text);
}

std::string escapeAttribute(std::string_view text)
{
    return data::xmlEscaped(text, kLineAttribute);
}

std::string loginFrame(std::string_view deviceId)
{
    return startTag(deviceId, "1", "REQ") + " </MSG>" + CR;
}

std::string answerFrame(std::string_view deviceId, std::string_view id, int status,
                        std::string_view body)
{
    return startTag(deviceId, id, "ACK") + element("ReturnCode", std::to_string(status)) +
           element("ReturnText", body) + "</MSG>" + CR;
}

} // namespace dravo::devices::uhlmann
