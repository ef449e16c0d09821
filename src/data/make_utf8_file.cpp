/*
 * Chooses the encoding by the first bytes and checks the whole text strictly. Both entry points
 * share decodeUtf16 and checkUtf8; makeUtf8File returns its own copy, while utf8Text returns a
 * view that lives only as long as the content or the decoded buffer behind it.
 */
#include "data/make_utf8_file.h"

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"

namespace dravo::data {

namespace {

std::string decodeUtf16(std::string_view bytes, bool bigEndian)
{
    if (bytes.size() % 2 != 0)
        throw base::ValueError("UTF-16 text of an odd number of bytes");
    // Little-endian bytes 41 00 give 0x0041, because the high byte is then the second.
    auto unit = [&](std::size_t i) -> char32_t {
        auto hi = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
        auto lo = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
        return static_cast<char32_t>(hi << 8 | lo);
    };
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t u = unit(i);
        // The caller has cut off the two-byte mark, so i + 2 is the position in the whole content.
        if (u >= 0xDC00 && u <= 0xDFFF)
            throw base::ValueError(base::format("unpaired UTF-16 surrogate at byte {}", i + 2));
        if (u >= 0xD800 && u <= 0xDBFF) {
            // At the end of the text the 0 fails the range check, so a lone high surrogate is
            // refused.
            char32_t low = i + 2 < bytes.size() ? unit(i + 2) : 0;
            if (low < 0xDC00 || low > 0xDFFF)
                throw base::ValueError(base::format("unpaired UTF-16 surrogate at byte {}", i + 2));
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step then passes over
            // the low half.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        base::appendUtf8(out, u);
    }
    return out;
}

void checkUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = base::utf8SequenceLength(text.substr(i));
        if (n == 0)
            throw base::ValueError(base::format("text is not UTF-8 at byte {}", i));
        i += n;
    }
}

} // namespace

DecodedText makeUtf8File(std::string_view content)
{
    auto byte = [&](std::size_t i) {
        // 0x100 equals no byte, so content of a single FF reaches the error below.
        return i < content.size() ? static_cast<unsigned char>(content[i]) : 0x100;
    };
    if (byte(0) == 0xFF || byte(0) == 0xFE) {
        if (byte(0) == 0xFF && byte(1) == 0xFE)
            return {decodeUtf16(content.substr(2), false)};
        if (byte(0) == 0xFE && byte(1) == 0xFF)
            return {decodeUtf16(content.substr(2), true)};
        throw base::ValueError("content starts with half a byte-order mark: it is not text");
    }
    // Runs before the mark is cut, so error positions count from the start of the content.
    checkUtf8(content);
    if (content.starts_with("\xEF\xBB\xBF"))
        return {std::string(content.substr(3)), true};
    return {std::string(content)};
}

std::string_view utf8Text(std::string_view content, std::string& decoded)
{
    if (content.starts_with('\xFF') || content.starts_with('\xFE')) {
        decoded = makeUtf8File(content).text;
        return decoded;
    }
    checkUtf8(content);
    if (content.starts_with("\xEF\xBB\xBF"))
        content.remove_prefix(3);
    return content;
}

} // namespace dravo::data
