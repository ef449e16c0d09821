#include "production/xml_tree.h"

#include "base/error.h"
#include "base/text.h"
#include "data/xml_writer.h"

namespace dravo::production {

void ReadableTreeBuilder::start(std::string name,
                                std::vector<std::pair<std::string, std::string>> attrs)
{
    // A child of an element without text content starts on a line of its own.
    if (level_ != 0 && !withValue_) {
        data("\r\n", true);
        for (int i = 0; i < level_; ++i)
            data(" ", true);
    }
    values_.push_back(withValue_);
    ++level_;
    empty_ = true;
    withValue_ = false;

    flush();
    auto element = std::make_unique<XmlElement>();
    element->tag = std::move(name);
    element->attributes = std::move(attrs);
    XmlElement* raw = element.get();
    if (open_.empty()) {
        if (root_)
            throw base::ValueError("a document has one root element");
        root_ = std::move(element);
    } else {
        open_.back()->children.push_back(std::move(element));
    }
    open_.push_back(raw);
    last_ = raw;
    lastWasEnd_ = false;
}

void ReadableTreeBuilder::data(std::string_view val, bool ignore)
{
    empty_ = false;
    if (!ignore)
        withValue_ = true;
    pending_ += val;
}

void ReadableTreeBuilder::end(std::string_view name)
{
    if (values_.empty() || open_.empty())
        throw base::ValueError("end of " + std::string(name) + " without an open element");
    // An element with children or layout but no text closes on a line of its own, at the
    // indentation of its start tag.
    if (level_ != 0 && !empty_ && !withValue_) {
        --level_;
        data("\r\n", true);
        for (int i = 0; i < level_; ++i)
            data(" ", true);
    } else {
        --level_;
    }
    empty_ = false;
    withValue_ = values_.back();
    values_.pop_back();

    flush();
    last_ = open_.back();
    open_.pop_back();
    lastWasEnd_ = true;
}

std::unique_ptr<XmlElement> ReadableTreeBuilder::close()
{
    if (!open_.empty())
        throw base::ValueError("elements still open at the end of the document");
    if (!root_)
        throw base::ValueError("a document without root element");
    flush();
    return std::move(root_);
}

void ReadableTreeBuilder::flush()
{
    if (pending_.empty())
        return;
    if (last_ == nullptr)
        throw base::ValueError("character data before the root element");
    (lastWasEnd_ ? last_->tail : last_->text) += pending_;
    pending_.clear();
}

namespace {

// The layout is character data with CR LF line breaks, written as it stands: a CR in text is
// not a reference here.
constexpr data::XmlEscaping kTreeText{.carriageReturn = "\r"};
// A tab in an attribute is written "&#09;", as every document this tree has written has it.
constexpr data::XmlEscaping kTreeAttribute{.quote = "&quot;", .tab = "&#09;", .lineFeed = "&#10;"};

void appendElement(std::string& out, const XmlElement& element)
{
    out += '<';
    out += element.tag;
    for (const auto& [name, value] : element.attributes) {
        out += ' ';
        out += name;
        out += "=\"";
        data::appendXmlEscaped(out, value, kTreeAttribute);
        out += '"';
    }
    if (element.text.empty() && element.children.empty()) {
        out += " />";
    } else {
        out += '>';
        data::appendXmlEscaped(out, element.text, kTreeText);
        for (const auto& child : element.children)
            appendElement(out, *child);
        out += "</";
        out += element.tag;
        out += '>';
    }
    data::appendXmlEscaped(out, element.tail, kTreeText);
}

bool nameStart(char32_t c)
{
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool nameChar(char32_t c)
{
    return nameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

} // namespace

std::string serializeXml(const XmlElement& root)
{
    std::string out = "<?xml version='1.0' encoding='utf8'?>\n";
    appendElement(out, root);
    return out;
}

bool isXmlName(std::string_view name)
{
    if (name.empty() || !base::isValidUtf8(name))
        return false;
    bool first = true;
    bool valid = true;
    base::forEachCodePoint(name, [&](char32_t c) {
        valid = valid && (first ? nameStart(c) : nameChar(c));
        first = false;
    });
    return valid;
}

} // namespace dravo::production
