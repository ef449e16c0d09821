/*
 * Turns change-request XML into element trees, picks the requests out of them, and builds the key,
 * title and document of a job. A file passes through `readXml` and `changeRequests`; then
 * `routeKey` sorts its requests, and `jobDocument` and `writeXml` produce what is submitted. The
 * selected headers and requests are pointers into the parsed tree, so that tree must stay alive
 * and unchanged until the job documents are built. Malformed structure and bad route fields are
 * reported by exceptions, while a bad description field only shortens the title.
 */
#include "devices/watchfolder/change_requests.h"

#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "data/xml_parser.h"
#include "data/xml_writer.h"

namespace dravo::devices::watchfolder {

namespace {

base::Logger& log()
{
    return base::logger("enterprisead");
}

/// Builds the element tree while the parser reports the document.
class TreeBuilder : public data::ContentHandler {
public:
    void startElement(std::string_view name, const data::XmlAttributes& attrs) override
    {
        XmlElement element;
        element.name = std::string(name);
        for (std::size_t i = 0; i < attrs.size(); ++i)
            element.attributes.emplace_back(std::string(attrs.name(i)),
                                            std::string(attrs.value(i)));
        // `open_` is the path from the document element to the current one, and `texts_` runs
        // parallel to it. Both must be pushed and popped together, or text would land in the wrong
        // element.
        open_.push_back(std::move(element));
        texts_.emplace_back();
    }

    // The parser may deliver one run of text in several pieces, so pieces are only appended here
    // and trimmed once, at the end tag. Trimming each piece would lose blanks inside the text.
    void characters(std::string_view content) override { texts_.back().append(content); }

    void endElement(std::string_view) override
    {
        XmlElement element = std::move(open_.back());
        element.text = std::string(base::trim(texts_.back()));
        open_.pop_back();
        texts_.pop_back();
        // An element is attached to its parent only when it is complete. With no parent left open
        // it is the document element, and the tree is finished.
        if (open_.empty())
            root_ = std::move(element);
        else
            open_.back().children.push_back(std::move(element));
    }

    XmlElement take() { return std::move(root_); }

private:
    std::vector<XmlElement> open_;
    std::vector<std::string> texts_; // the raw text of each open element
    XmlElement root_;
};

XmlElement parse(std::string_view bytes, const char* encoding)
{
    TreeBuilder builder;
    data::parseXml(bytes, builder, encoding);
    return builder.take();
}

void appendElement(std::string& out, const XmlElement& element)
{
    out += '<';
    out += element.name;
    for (const auto& [name, value] : element.attributes) {
        out += ' ';
        out += name;
        out += "=\"";
        data::appendXmlEscaped(out, value, data::kXmlAttribute);
        out += '"';
    }
    out += '>';
    // All text is written before the first child, since the tree keeps no positions for it:
    // `<a>x<b/>y</a>` is read with the text "xy" and written as `<a>xy<b></b></a>`.
    data::appendXmlEscaped(out, element.text);
    for (const XmlElement& child : element.children)
        appendElement(out, child);
    out += "</";
    out += element.name;
    out += '>';
}

/// The first `length` characters of `value`; a negative length leaves off as many at the end.
std::string cut(const std::string& value, std::int64_t length)
{
    // Lengths count code points, not bytes, so a multi-byte UTF-8 character is never split.
    std::u32string chars = base::toUtf32(value);
    const auto size = static_cast<std::int64_t>(chars.size());
    // For "12345", length 3 keeps "123", length 9 keeps all five characters, -2 keeps 5 - 2 = 3
    // characters, and -9 is clamped to 0 and gives an empty string.
    const std::int64_t keep =
        length >= 0 ? std::min(length, size) : std::max<std::int64_t>(0, size + length);
    chars.resize(static_cast<std::size_t>(keep));
    return base::toUtf8(chars);
}

/// The text of a route field: it must be one element holding text and no elements. Its
/// attributes do not matter.
const std::string& fieldText(const XmlElement& request, const std::string& field)
{
    const XmlElement& value = request.only(field);
    if (!value.children.empty())
        throw base::ValueError(base::format("The field {} holds elements, not text", field));
    if (value.text.empty())
        throw base::ValueError(base::format("The field {} is empty", field));
    return value.text;
}

/// The text form of a description field: its own text, or for an element with children the
/// texts inside it, blank-separated.
void appendTextForm(std::string& out, const XmlElement& element)
{
    auto add = [&](const std::string& text) {
        if (text.empty())
            return;
        if (!out.empty())
            out += ' ';
        out += text;
    };
    add(element.text);
    for (const XmlElement& child : element.children) {
        // Each child is rendered into its own string first, so that an empty one adds no blank.
        // `<a>x<b>y</b><c/></a>` gives "x y".
        std::string inner;
        appendTextForm(inner, child);
        add(inner);
    }
}

std::string descriptionValue(const XmlElement& request, const std::string& field)
{
    // Unlike a route field, a description field may occur several times; the non-empty texts are
    // joined with blanks in file order. Only a field that is absent altogether is an error.
    std::vector<const XmlElement*> values = request.childrenNamed(field);
    if (values.empty())
        throw base::KeyError(field);
    std::string out;
    for (const XmlElement* value : values) {
        std::string one;
        appendTextForm(one, *value);
        if (!one.empty() && !out.empty())
            out += ' ';
        out += one;
    }
    return out;
}

} // namespace

std::vector<const XmlElement*> XmlElement::childrenNamed(std::string_view childName) const
{
    std::vector<const XmlElement*> out;
    // The pointers refer to entries of `children` and become invalid when that vector is changed
    // or destroyed.
    for (const XmlElement& child : children)
        if (child.name == childName)
            out.push_back(&child);
    return out;
}

const XmlElement& XmlElement::only(std::string_view childName) const
{
    std::vector<const XmlElement*> found = childrenNamed(childName);
    if (found.empty())
        throw base::KeyError(std::string(childName));
    if (found.size() > 1)
        throw base::ValueError(
            base::format("{} occurs {} times in {}", childName, found.size(), name));
    return *found.front();
}

XmlElement readXml(std::string_view bytes)
{
    try {
        // Each attempt uses a fresh `TreeBuilder`, so a tree left half built by the first one is
        // discarded.
        return parse(bytes, nullptr);
    } catch (const base::Error&) {
        // Bytes that are no UTF-8 fail here too, as the parser checks every sequence.
        return parse(bytes, "UTF-8");
    }
}

std::string writeXml(const XmlElement& root)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    appendElement(out, root);
    return out;
}

ChangeRequests changeRequests(const XmlElement& root)
{
    if (root.name != "BQNData")
        throw base::KeyError(base::format("BQNData (the document element is {})", root.name));
    // `only` rejects a missing or repeated wrapper element, while "Header" and "Request" may
    // repeat and are just checked for presence.
    const XmlElement& body = root.only("ChangeRequests");
    ChangeRequests out;
    out.headers = body.childrenNamed("Header");
    if (out.headers.empty())
        throw base::KeyError("Header");
    out.requests = body.only("Requests").childrenNamed("Request");
    if (out.requests.empty())
        throw base::KeyError("Request");
    return out;
}

XmlElement jobDocument(const std::vector<const XmlElement*>& headers,
                       const std::vector<const XmlElement*>& requests)
{
    XmlElement list{"Requests", {}, {}, {}};
    // The elements are copied with everything below them, so the job document does not depend on
    // the parsed file, and a header can go into the document of every route key.
    for (const XmlElement* request : requests)
        list.children.push_back(*request);
    XmlElement body{"ChangeRequests", {}, {}, {}};
    for (const XmlElement* header : headers)
        body.children.push_back(*header);
    body.children.push_back(std::move(list));
    return XmlElement{"BQNData", {}, {}, {std::move(body)}};
}

std::string routeKey(const XmlElement& request, const base::Json& routeSelectors)
{
    std::string key;
    for (const auto& [field, length] : routeSelectors.members()) {
        std::string value = fieldText(request, field);
        // With the lengths 3 and -2, the texts "ABCDE" and "12345" become "ABC" and "123", and the
        // key is "ABC-123". Zero skips the cut here, because `cut` itself would return an empty
        // string for it.
        if (length.isInt() && length.asInt() != 0)
            value = cut(value, length.asInt());
        else if (!length.isNull() && !length.isInt())
            throw base::ValueError(
                base::format("The length of the route field {} is not a whole number", field));
        // The test looks at the key so far, not at the new value: a first value cut to nothing
        // leaves no leading "-", but a later one leaves its separator, as in "ABC-".
        if (!key.empty())
            key += '-';
        key += value;
    }
    return key;
}

std::string jobDescription(const XmlElement& request, const base::Json& descriptionSource)
{
    if (descriptionSource.isNull() ||
        (descriptionSource.isObject() && descriptionSource.members().empty()))
        return "PWJ based job";
    std::string description;
    for (const auto& [name, source] : descriptionSource.members()) {
        // The try block is inside the loop so that one bad pair does not cost the title its other
        // parts. The value is fetched before `description` is touched, so a failing pair leaves no
        // fragment behind.
        try {
            const std::string value = descriptionValue(request, source.text());
            // Only the exact text "0" is dropped; "00" or "0.0" is kept.
            if (value.empty() || value == "0")
                continue;
            if (!name.empty())
                description += name + ":";
            // Each part ends in a blank, the last one included: the pairs ("Part", field with
            // "A7") and ("", field with "5") give "Part:A7 5 ".
            description += value + " ";
        } catch (const std::exception&) {
            log().exception("Description build");
        }
    }
    return description;
}

} // namespace dravo::devices::watchfolder
