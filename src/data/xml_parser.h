#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace dravo::data {

/// The attributes of one start tag, in document order.
class XmlAttributes {
public:
    explicit XmlAttributes(const char** pairs) : pairs_(pairs) {}
    std::size_t size() const;
    std::string_view name(std::size_t i) const { return pairs_[2 * i]; }
    std::string_view value(std::size_t i) const { return pairs_[2 * i + 1]; }

private:
    const char** pairs_;
};

/// What an XML document reports, in document order. Names are as written (no namespace
/// processing); character data comes in pieces of any size, with references resolved and
/// CDATA sections as plain text. A handler may throw: the parse stops and the error reaches
/// the caller of `parseXml`.
class ContentHandler {
public:
    virtual ~ContentHandler() = default;
    virtual void startDocument() {}
    virtual void startElement(std::string_view name, const XmlAttributes& attrs) = 0;
    virtual void characters(std::string_view content) = 0;
    virtual void endElement(std::string_view name) = 0;
};

/// Reads one document that arrives in slices, reporting it to `handler` as it goes. The
/// settings are those of `parseXml`.
class XmlParser {
public:
    /// `encoding`, when given ("UTF-8"), is used whatever the document declares.
    explicit XmlParser(ContentHandler& handler, const char* encoding = nullptr);
    ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    /// Reads the next slice; the handler's error or a ParseError ends the document.
    void feed(std::string_view slice);
    /// Ends the document: ParseError when it is not complete.
    void finish();

private:
    struct Session;
    std::unique_ptr<Session> session_;
    void parse(std::string_view slice, bool last);
};

/// Reads the whole document in `data` and reports it to `handler` as it goes, so that what
/// precedes a fault is reported before the fault's error. The encoding comes from the
/// byte-order mark or the declaration (UTF-8, UTF-16, ISO-8859-1, US-ASCII and the
/// single-byte encodings such as windows-1252). External entities and DTDs are never loaded,
/// entity expansion is limited, and nesting deeper than `kMaxXmlDepth` is refused.
/// ParseError with line and column for a document that is not well-formed. `encoding`, when
/// given, overrides what the document declares.
void parseXml(std::string_view data, ContentHandler& handler, const char* encoding = nullptr);

constexpr std::size_t kMaxXmlDepth = 1000;

} // namespace dravo::data
