#include "devices/uhlmann/uhlmann_frames.h"

#include <fmt/format.h>

namespace dravo::devices::uhlmann {

namespace {

std::string escaped(std::string_view text, bool attribute)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\r':
            out += "&#13;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        default:
            out += c;
        }
    }
    return out;
}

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
    return escaped(text, false);
}

std::string escapeAttribute(std::string_view text)
{
    return escaped(text, true);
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
