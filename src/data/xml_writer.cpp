#include "data/xml_writer.h"

namespace dravo::data {

void appendXmlEscaped(std::string& out, std::string_view text, const XmlEscaping& escaping)
{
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
        case '"':
            out += escaping.quote;
            break;
        case '\r':
            out += escaping.carriageReturn;
            break;
        case '\t':
            out += escaping.tab;
            break;
        case '\n':
            out += escaping.lineFeed;
            break;
        default:
            out += c;
        }
    }
}

std::string xmlEscaped(std::string_view text, const XmlEscaping& escaping)
{
    std::string out;
    out.reserve(text.size());
    appendXmlEscaped(out, text, escaping);
    return out;
}

} // namespace dravo::data
