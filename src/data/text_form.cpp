/*
 * Turns JSON values into text in the notation of the data scripts' language. textForm returns a
 * text as it is and hands everything else to printedForm, which runs appendPrinted over the value.
 * That function recurses through arrays and objects, quotes texts and keys with appendQuoted and
 * leaves the remaining kinds to appendScalar. All helpers append to one string, so nested values
 * need no strings of their own.
 */
#include "data/text_form.h"

#include "base/json.h"
#include "base/text.h"

#include <unicode/uchar.h>

namespace dravo::data {

namespace {

using base::Json;

/// Printable as the data scripts' language defines it: everything but control, format,
/// surrogate, private-use and unassigned characters and the separators other than the blank.
bool printable(char32_t cp)
{
    // The blank is a space separator as well, so it must pass before the switch rejects that
    // category. A no-break space is rejected and prints as \xa0.
    if (cp == U' ')
        return true;
    switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return false;
    default:
        return true;
    }
}

void appendHex(std::string& out, char32_t cp, int digits)
{
    static const char hex[] = "0123456789abcdef";
    // Goes from the highest digit to the lowest: 0x1f with two digits gives 1 at shift 4, then f
    // at shift 0. Digits above the requested count are dropped, so callers choose a width that
    // fits.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(hex[(cp >> shift) & 15]);
}

void appendQuoted(std::string& out, const std::string& text)
{
    char quote = '\'';
    // The text it's is put in double quotes and needs no escape. A text with both kinds of quote
    // stays in single quotes, and its single quotes are escaped below.
    if (text.find('\'') != std::string::npos && text.find('"') == std::string::npos)
        quote = '"';
    out.push_back(quote);
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = base::utf8SequenceLength(std::string_view(text).substr(i));
        if (n == 0) { // stored texts are UTF-8; a stray byte is shown, not lost
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[i]), 2);
            // Steps over one byte only, so that decoding resumes at the next byte.
            ++i;
            continue;
        }
        char32_t cp = base::decodeUtf8(std::string_view(text).substr(i, n));
        // Tested before printable, which would let the quote and the backslash through unescaped.
        if (cp == static_cast<char32_t>(quote) || cp == U'\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (printable(cp)) {
            out.append(text, i, n);
        } else if (cp < 0x100) {
            out += "\\x";
            appendHex(out, cp, 2);
        } else if (cp < 0x10000) {
            out += "\\u";
            appendHex(out, cp, 4);
        } else {
            out += "\\U";
            appendHex(out, cp, 8);
        }
        i += n;
    }
    out.push_back(quote);
}

void appendScalar(std::string& out, const Json& value)
{
    switch (value.kind()) {
    case Json::Kind::Null:
        out += "None";
        return;
    case Json::Kind::Boolean:
        out += value.asBool() ? "True" : "False";
        return;
    case Json::Kind::Integer:
        out += value.integerText();
        return;
    case Json::Kind::Real:
        out += base::realText(value.asReal());
        return;
    // Not reached from appendPrinted, which handles texts, arrays and objects itself.
    default:
        return;
    }
}

void appendPrinted(std::string& out, const Json& value)
{
    switch (value.kind()) {
    case Json::Kind::Text:
        appendQuoted(out, value.text());
        return;
    case Json::Kind::Array: {
        out.push_back('[');
        bool first = true;
        for (const Json& item : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            // Recursion goes one call deeper for each level of nesting, so stack use grows with
            // the depth of the value.
            appendPrinted(out, item);
        }
        out.push_back(']');
        return;
    }
    case Json::Kind::Object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, item] : value.members()) {
            if (!first)
                out += ", ";
            first = false;
            appendQuoted(out, key);
            out += ": ";
            appendPrinted(out, item);
        }
        out.push_back('}');
        return;
    }
    default:
        appendScalar(out, value);
    }
}

} // namespace

std::string textForm(const Json& value)
{
    if (value.isText())
        return value.text();
    return printedForm(value);
}

std::string printedForm(const Json& value)
{
    std::string out;
    appendPrinted(out, value);
    return out;
}

} // namespace dravo::data
