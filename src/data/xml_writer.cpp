#include "data/xml_writer.h"

namespace dravo::data {

namespace {

/// What `c` is written as; `c` lies in the text, so that it may stand for itself.
std::string_view written(const char& c, const XmlEscaping& escaping)
{
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return escaping.quote;
    case '\r':
        return escaping.carriageReturn;
    case '\t':
        return escaping.tab;
    case '\n':
        return escaping.lineFeed;
    default:
        return {&c, 1};
    }
}

} // namespace

void appendXmlEscaped(std::string& out, std::string_view text, const XmlEscaping& escaping)
{
    for (const char& c : text)
        out += written(c, escaping);
}

std::string xmlEscaped(std::string_view text, const XmlEscaping& escaping)
{
    std::string out;
    out.reserve(text.size());
    appendXmlEscaped(out, text, escaping);
    return out;
}

} // namespace dravo::data
