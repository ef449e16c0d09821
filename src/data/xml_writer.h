#pragma once

#include <string>
#include <string_view>

namespace dravo::data {

/// How `appendXmlEscaped` writes the characters whose meaning a reader would change. '&', '<'
/// and '>' are always written as "&amp;", "&lt;" and "&gt;"; each of the others is written as
/// the text given here, which is the character itself unless a reference is wanted.
struct XmlEscaping {
    std::string_view quote = "\"";
    /// A reader turns a raw CR (and CR LF) into one line feed.
    std::string_view carriageReturn = "&#13;";
    /// In an attribute value, a reader turns a raw tab or line feed into a blank.
    std::string_view tab = "\t";
    std::string_view lineFeed = "\n";
};

/// Element content: the markup characters and CR.
inline constexpr XmlEscaping kXmlText{};
/// An attribute value in quotation marks: as element content, and '"', tab and line feed, so
/// that the value reads back as it was.
inline constexpr XmlEscaping kXmlAttribute{
    .quote = "&quot;", .carriageReturn = "&#13;", .tab = "&#9;", .lineFeed = "&#10;"};

/// Appends `text` to `out` as XML character data, escaped as `escaping` says. The text is
/// taken as UTF-8 and copied byte for byte apart from the characters above.
void appendXmlEscaped(std::string& out, std::string_view text,
                      const XmlEscaping& escaping = kXmlText);

/// `text` escaped as `appendXmlEscaped` writes it.
std::string xmlEscaped(std::string_view text, const XmlEscaping& escaping = kXmlText);

} // namespace dravo::data
