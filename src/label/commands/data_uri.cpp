/*
 * Decodes base64 in a single pass: `sextet` turns a character into six bits, and `decodeDataUri`
 * shifts them into an accumulator and appends each byte as soon as its eight bits are in.
 */
#include "label/commands/data_uri.h"

#include "base/error.h"

namespace dravo::label {

namespace {

int sextet(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string decodeDataUri(std::string_view uri)
{
    const std::size_t first = uri.find(',');
    if (first == std::string_view::npos)
        throw base::ValueError("a data URI without a comma");
    std::string_view text = uri.substr(first + 1);
    // Without a second comma `find` gives npos, and `substr` then keeps the whole rest.
    text = text.substr(0, text.find(','));

    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned acc = 0;
    int inGroup = 0, pads = 0;
    for (unsigned char c : text) {
        if (c >= 0x80)
            throw base::ValueError("a data URI holds a character beyond ASCII");
        if (c == '=') {
            // Two or three characters and enough pads complete the last group.
            if (inGroup >= 2 && inGroup + ++pads >= 4)
                return out;
            continue;
        }
        const int v = sextet(c);
        if (v < 0)
            continue;
        // Each character after the first of a group of four completes one byte.
        acc = (acc << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
        // Pads count only in a row: in "TQ=E=" the E drops the first pad and makes a group of
        // three, which the last pad completes.
        pads = 0;
        switch (++inGroup) {
        // For "TWE=", T and W (19, 22) make 1238, and 1238 >> 4 is 77, 'M'; E (4) then gives 'a'.
        case 2:
            out += static_cast<char>(acc >> 4 & 0xFF);
            break;
        case 3:
            out += static_cast<char>(acc >> 2 & 0xFF);
            break;
        case 4:
            out += static_cast<char>(acc & 0xFF);
            inGroup = 0;
            break;
        }
    }
    // A lone character carries six bits, too few for a byte, and pads after it are skipped.
    if (inGroup == 1)
        throw base::ValueError("base64 text of one character more than a multiple of four");
    if (inGroup != 0)
        throw base::ValueError("base64 text with incorrect padding");
    return out;
}

} // namespace dravo::label
