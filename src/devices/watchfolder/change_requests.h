#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::base {
class Json;
}

namespace dravo::devices::watchfolder {

/// One element of a change-request file as it was read: the name as written (a namespace
/// prefix stays part of it), the attributes in document order, the character data directly
/// inside it joined and trimmed of XML white space, and the child elements in document order.
/// Comments and processing instructions are not kept.
struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<XmlElement> children;

    /// The children called `childName`, in document order.
    std::vector<const XmlElement*> childrenNamed(std::string_view childName) const;
    /// The one child called `childName`. KeyError when there is none, ValueError when there
    /// are several.
    const XmlElement& only(std::string_view childName) const;
};

/// Reads a whole document in the encoding that its byte-order mark or declaration gives
/// (UTF-8, UTF-16 and the single-byte encodings such as windows-1252). A document that cannot
/// be read so is read once more as UTF-8, whatever it declares, since senders often declare
/// one encoding and write another. No external entity or DTD is ever loaded. ParseError,
/// with the second attempt's reason, when neither reading works.
XmlElement readXml(std::string_view bytes);

/// `root` as a complete UTF-8 document with a declaration and no added indentation. Text and
/// attribute values are escaped, a carriage return as a character reference so that it
/// survives reading; an element with nothing in it is written with an end tag.
std::string writeXml(const XmlElement& root);

/// What a change-request file holds: its "Header" and its "Request" elements, in file order.
struct ChangeRequests {
    std::vector<const XmlElement*> headers;
    std::vector<const XmlElement*> requests;
};

/// The parts of `root`, which must be "BQNData" holding one "ChangeRequests" with a "Header"
/// and one "Requests" of at least one "Request". KeyError or ValueError naming the element
/// that is missing or repeated. The result points into `root`.
ChangeRequests changeRequests(const XmlElement& root);

/// The job document of one route key: "BQNData", "ChangeRequests", the file's headers and
/// "Requests" with `requests`, in that order.
XmlElement jobDocument(const std::vector<const XmlElement*>& headers,
                       const std::vector<const XmlElement*>& requests);

/// The route key of `request`: for each pair (field name, length) of `routeSelectors`, in its
/// order, the field's text cut to its first `length` characters (the last -`length` left off
/// when negative, whole for 0 or null), joined by "-"; the separator is left out while the key
/// is still empty. A field that is missing, repeated, empty or holds elements fails with
/// KeyError or ValueError, as does a length that is not an integer.
std::string routeKey(const XmlElement& request, const base::Json& routeSelectors);

/// The title of a job whose first request is `request`: "PWJ based job" without
/// `descriptionSource`, otherwise "name:value " (or "value " for an empty name) for each pair
/// (name, field name) whose field holds text other than "" and "0". A pair that fails is
/// logged and contributes nothing.
std::string jobDescription(const XmlElement& request, const base::Json& descriptionSource);

} // namespace dravo::devices::watchfolder
