#include "shelf/controller_frames.h"

#include "base/error.h"
#include "image/convert.h"
#include "image/one_bit.h"
#include "image/resample.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace dravo::shelf {

namespace {

constexpr int tagWidth = 232;
constexpr int tagHeight = 88;
constexpr int bitmapBlocks = 48;
constexpr int zeroBlocksEnd = 238;
constexpr int closingBlock = 239;
const std::string zeros108(108, '0');
const std::string zeros20(20, '0');

struct Span {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t delta() const { return last - first; }
};

Span spanOf(const TargetList& targets)
{
    if (targets.empty())
        throw base::ValueError("no target");
    const auto [low, high] = std::minmax_element(targets.begin(), targets.end());
    return {*low, *high};
}

// The two 3C commands that close the start and end messages, on the group's ends.
std::string closingCommands(const Span& span)
{
    return fmt::format("3C{:06X}010133{}HT#3C{:06X}010133{}HT!06{:06X}{:04X}32", span.first,
                       zeros108, span.last, zeros108, span.first, span.delta());
}

} // namespace

std::uint32_t parseTarget(std::string_view text)
{
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X"))
        digits.remove_prefix(2);
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, 16);
    if (digits.empty() || ptr != end || ec == std::errc::invalid_argument)
        throw base::ValueError("\"" + std::string(text) + "\" is no hexadecimal target address");
    if (ec == std::errc::result_out_of_range || value > 0xFFFFFF)
        throw base::RangeError("the target address " + std::string(text) +
                               " does not fit six hexadecimal digits");
    return static_cast<std::uint32_t>(value);
}

std::string envelope(std::string_view message)
{
    return fmt::format("@{:06X}{}", message.size(), message);
}

std::string startMessage(const TargetList& group)
{
    const Span span = spanOf(group);
    const char multi = span.delta() == 0 ? '1' : '2';
    return fmt::format("280000000{}0101HT*08{:06X}{:04X}000041HT#", multi, span.first,
                       span.delta()) +
           closingCommands(span);
}

std::string endMessage(const TargetList& group)
{
    const Span span = spanOf(group);
    const char multi = span.delta() == 0 ? '1' : '2';
    return fmt::format("050000000{}0101HT*04EA55A542HT#", multi) + closingCommands(span);
}

std::vector<TargetList> targetGroups(const TargetList& targets)
{
    TargetList sorted = targets;
    std::sort(sorted.begin(), sorted.end());
    std::vector<TargetList> groups;
    for (std::uint32_t target : sorted) {
        if (groups.empty() || target > groups.back().front() + 0xFFFF)
            groups.emplace_back();
        groups.back().push_back(target);
    }
    return groups;
}

std::vector<TargetList> imagePairs(const TargetList& group)
{
    TargetList sorted = group;
    std::sort(sorted.begin(), sorted.end());
    std::vector<TargetList> pairs;
    for (std::uint32_t target : sorted) {
        if (pairs.empty() || pairs.back().size() > 1)
            pairs.emplace_back();
        pairs.back().push_back(target);
    }
    return pairs;
}

std::string bitmapText(const image::Raster& picture)
{
    if (picture.empty())
        throw base::ValueError("no picture to send");
    image::Raster grey = image::convert(picture, image::PixelMode::L);
    if (grey.width() != tagWidth || grey.height() != tagHeight)
        grey = image::resize(grey, tagWidth, tagHeight, image::Filter::Bicubic);
    image::invert(grey);
    const image::Raster bits = image::ditherToOneBit(grey);
    std::string text;
    text.reserve(bits.bytes().size() * 2 + zeros108.size());
    for (int y = 0; y < bits.height(); ++y)
        for (std::size_t i = 0; i < bits.stride(); ++i)
            text += fmt::format("{:02x}", bits.row(y)[i]);
    return text + zeros108;
}

std::string imageMessage(const TargetList& targets, const std::string& bitmap)
{
    const Span span = spanOf(targets);
    TargetList sorted = targets;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    std::string message =
        fmt::format("05000000{:02X}0101HT*08{:06X}{:04X}000040HT", n, span.first, span.delta());
    if (n > 1) {
        message += fmt::format("${:02X}{:06X}11FA", 3 * n + 5, span.first);
        for (std::uint32_t target : sorted)
            message += fmt::format("{:06X}", target);
        message += "HT";
    }
    for (std::uint32_t target : sorted) {
        for (int block = 1; block <= bitmapBlocks; ++block)
            message += fmt::format("&3C{:06X}EF{:02X}33{}HT", target, block,
                                   bitmap.substr(static_cast<std::size_t>(block - 1) * 108, 108));
        for (int block = bitmapBlocks + 1; block <= zeroBlocksEnd; ++block)
            message += fmt::format("&3C{:06X}EF{:02X}33{}HT", target, block, zeros108);
        message += fmt::format("#10{:06X}EF{:02X}33{}HT", target, closingBlock, zeros20);
    }
    return message + fmt::format("!06{:06X}{:04X}32", span.first, span.delta());
}

std::string bitmapCommand(int x, int y, const image::Raster& oneBit)
{
    std::string rows;
    for (int r = 0; r < oneBit.height(); ++r)
        for (std::size_t i = 0; i < oneBit.stride(); ++i)
            rows += fmt::format("{:02X}", oneBit.row(r)[i]);
    return fmt::format("33FE{:02X}{:04X}{:02X}{:04X}{}", y, x, y + oneBit.height() - 1,
                       x + oneBit.width() - 1, rows);
}

} // namespace dravo::shelf
