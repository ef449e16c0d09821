#pragma once

#include <string>
#include <string_view>

namespace dravo::data {

struct DecodedText {
    std::string text;
    /// The content began with a UTF-8 byte-order mark, which is not part of `text`.
    bool byteOrderMark = false;
};

/// Turns comma-separated data into UTF-8 text: UTF-16 in either byte order when the content
/// starts with its byte-order mark (the mark is dropped), UTF-8 otherwise (a leading UTF-8
/// mark is dropped too). Decoding is strict: ValueError for anything that is not valid in the
/// chosen encoding (overlong forms, surrogates, an odd UTF-16 length, an unpaired surrogate),
/// and for content that starts with half a UTF-16 mark. Line ends are kept as they are.
DecodedText makeUtf8File(std::string_view content);

/// The text that `makeUtf8File` makes of `content`, with the same checks, without a copy where
/// the content is UTF-8 already: a view of `content` less a leading mark, or, for UTF-16, of
/// `decoded`, which then holds the decoded text.
std::string_view utf8Text(std::string_view content, std::string& decoded);

} // namespace dravo::data
