#pragma once

#include "data/xml_parser.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::devices::uhlmann {

/// Names and texts in the order in which each name was first set. Setting a name again
/// replaces its text and keeps its place, so the table is also a form's fields in order.
class FieldTable {
public:
    using Entries = std::vector<std::pair<std::string, std::string>>;

    void set(std::string_view name, std::string text);
    /// The text under `name`, or null.
    const std::string* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    bool empty() const { return entries_.empty(); }
    const Entries& entries() const { return entries_; }

private:
    Entries entries_;
};

/// Reads one message of the line server: the `ID` of its `MSG` element and the texts of the
/// innermost elements, by element name.
///
/// Only an element that ends before any other element (bar `MSG`) starts inside it is
/// recorded, with its text as the parser delivers it: untrimmed, references resolved. An
/// element that holds others is never recorded itself; a name that repeats keeps its first
/// place and its last text. The attributes of elements other than `MSG` are ignored, and the
/// name test is exact, so "msg" is an ordinary element.
///
/// One handler reads one document, on one thread.
class UhlmannHandler : public data::ContentHandler {
public:
    /// Reads `document` with a new handler. ParseError for a document that is not well
    /// formed, KeyError for an `MSG` element without `ID`.
    static UhlmannHandler read(std::string_view document);

    void startDocument() override;
    void startElement(std::string_view name, const data::XmlAttributes& attributes) override;
    void characters(std::string_view content) override;
    void endElement(std::string_view name) override;

    /// The `ID` of the latest `MSG` element; none while no `MSG` has been seen.
    std::optional<std::string> id;
    /// Element name to element text (not XML attributes, despite the name).
    FieldTable attrs;

private:
    std::optional<std::string> curElement_;
    std::string curContent_;
};

} // namespace dravo::devices::uhlmann
