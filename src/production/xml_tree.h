#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::production {

/// One element of an XML tree: its tag, its attributes in the order given, the character data
/// right after its start tag (`text`), its children, and the character data after its end tag
/// (`tail`). The parent owns its children.
struct XmlElement {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<std::unique_ptr<XmlElement>> children;
    std::string tail;
};

/// Builds an element tree from start, data and end events and lays it out for reading while it
/// builds: a document made only of elements shows one element a line, indented by one space a
/// level, with CR LF line breaks; an element that carries text keeps its text, its children's
/// tags and its own end tag on one line. Layout goes in as character data, so it is part of the
/// tree and the serialisation writes it as it stands.
///
/// Character data collected between two events lands at the next event: after the start tag of
/// the element opened last, or after the end tag of the element closed last. One builder serves
/// one document on one thread.
class ReadableTreeBuilder {
public:
    ReadableTreeBuilder() = default;

    /// Opens an element inside the innermost open one (or the root).
    void start(std::string name, std::vector<std::pair<std::string, std::string>> attrs = {});
    /// Character data; `ignore` marks it as layout rather than content.
    void data(std::string_view val, bool ignore = false);
    /// Closes the innermost open element. Throws ValueError when none is open.
    void end(std::string_view name);
    /// Ends the building and hands out the root. Throws ValueError without a root or while
    /// elements are still open.
    std::unique_ptr<XmlElement> close();

private:
    void flush();

    int level_ = 0;
    bool empty_ = true;
    bool withValue_ = false;
    std::vector<bool> values_;

    std::unique_ptr<XmlElement> root_;
    std::vector<XmlElement*> open_;
    XmlElement* last_ = nullptr;
    bool lastWasEnd_ = false;
    std::string pending_;
};

/// The document of `root`: the declaration `<?xml version='1.0' encoding='utf8'?>` and a line
/// feed, then the tree as it stands. Attribute values are double-quoted with &, <, >, " and CR,
/// LF, tab written as references; text escapes &, < and >; an element without text and
/// children is written as "<tag />". Non-ASCII text stays as UTF-8.
std::string serializeXml(const XmlElement& root);

/// True when `name` is an XML 1.0 name (a UTF-8 text), fit to be an element's tag.
bool isXmlName(std::string_view name);

} // namespace dravo::production
