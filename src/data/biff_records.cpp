/*
 * Splits a workbook stream into its records and decodes the little-endian fields and text inside
 * them. BiffRecords hands out views, so the bytes behind the stream must outlive the records and
 * the BiffReader objects built on them. A BiffReader takes one record's data, or several pieces
 * laid end to end, and its cursor is a segment index plus an offset in that segment. Fixed-width
 * reads are built from byte(), which simply runs on across a join, while string() gets its text
 * from chars(), which expects a flags byte there. A read that finds too few bytes throws
 * ValueError.
 */
#include "data/biff_records.h"

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"

#include <cstring>

namespace dravo::data {

namespace {

constexpr std::size_t kMaxRecord = 8224; // the format's limit for a record's data

// Does no bounds check: the caller must know that s[at + 1] exists. The casts to unsigned char
// keep bytes from 0x80 up from sign-extending. The bytes 09 08 give 0x0809.
std::uint16_t le16(std::string_view s, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      static_cast<unsigned char>(s[at + 1]) << 8);
}

} // namespace

BiffRecords::BiffRecords(std::string_view stream, std::size_t start) : stream_(stream), pos_(start)
{
    // A start equal to the size is allowed and makes next() return false at once. The check
    // establishes pos_ <= size, without which the subtractions in next() and peekType() would
    // wrap.
    if (start > stream.size())
        throw base::ValueError("xls: a sheet starts beyond the workbook stream");
}

bool BiffRecords::next(Record& record)
{
    if (pos_ >= stream_.size())
        return false;
    if (stream_.size() - pos_ < 4)
        throw base::ValueError("xls: the workbook stream ends inside a record header");
    record.type = le16(stream_, pos_);
    std::size_t length = le16(stream_, pos_ + 2);
    // The header's four bytes are known to be there, so the subtraction cannot wrap. With 10 bytes
    // left a length of 6 fits and 7 throws, and pos_ has not moved then.
    if (length > kMaxRecord || stream_.size() - pos_ - 4 < length)
        throw base::ValueError(
            base::format("xls: record {:x} at {} is cut short", record.type, pos_));
    record.data = stream_.substr(pos_ + 4, length);
    pos_ += 4 + length;
    return true;
}

std::uint16_t BiffRecords::peekType() const
{
    return stream_.size() - pos_ >= 4 ? le16(stream_, pos_) : 0;
}

void BiffReader::cut() const
{
    throw base::ValueError("xls: a record is shorter than its content");
}

std::uint8_t BiffReader::byte()
{
    // A loop rather than a single step, because empty segments are passed over too. The cursor may
    // rest at the end of a segment until the next read, and chars() relies on that to notice the
    // join.
    while (segment_ < segments_.size() && pos_ >= segments_[segment_].size()) {
        ++segment_;
        pos_ = 0;
    }
    if (segment_ >= segments_.size())
        cut();
    return static_cast<std::uint8_t>(segments_[segment_][pos_++]);
}

bool BiffReader::atEnd() const
{
    for (std::size_t s = segment_; s < segments_.size(); ++s)
        if ((s == segment_ ? pos_ : 0) < segments_[s].size())
            return false;
    return true;
}

std::uint8_t BiffReader::u8()
{
    return byte();
}

std::uint16_t BiffReader::u16()
{
    std::uint16_t lo = byte();
    return static_cast<std::uint16_t>(lo | byte() << 8);
}

std::uint32_t BiffReader::u32()
{
    std::uint32_t lo = u16();
    return lo | static_cast<std::uint32_t>(u16()) << 16;
}

double BiffReader::f64()
{
    std::uint64_t bits = u32();
    bits |= static_cast<std::uint64_t>(u32()) << 32;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void BiffReader::skip(std::size_t n)
{
    while (n > 0) {
        while (segment_ < segments_.size() && pos_ >= segments_[segment_].size()) {
            ++segment_;
            pos_ = 0;
        }
        if (segment_ >= segments_.size())
            cut();
        std::size_t take = std::min(n, segments_[segment_].size() - pos_);
        pos_ += take;
        n -= take;
    }
}

void BiffReader::chars(std::size_t count, bool wide, std::u16string& out)
{
    while (count > 0) {
        if (segment_ >= segments_.size())
            cut();
        if (pos_ >= segments_[segment_].size()) {
            // Characters go on in the next CONTINUE record, which starts with its own flags.
            ++segment_;
            pos_ = 0;
            if (segment_ >= segments_.size() || segments_[segment_].empty())
                cut();
            wide = (static_cast<unsigned char>(segments_[segment_][pos_++]) & 1) != 0;
            continue;
        }
        std::string_view seg = segments_[segment_];
        std::size_t width = wide ? 2 : 1;
        // Only whole characters are taken, as a 16-bit character may not be split over a join.
        // With 5 bytes left and width 2, take is 2; if more characters are wanted, the next round
        // finds one byte, take is 0 and the read fails.
        std::size_t take = std::min(count, (seg.size() - pos_) / width);
        if (take == 0)
            cut();
        for (std::size_t i = 0; i < take; ++i) {
            auto lo = static_cast<unsigned char>(seg[pos_ + i * width]);
            unsigned hi = wide ? static_cast<unsigned char>(seg[pos_ + i * width + 1]) : 0;
            out.push_back(static_cast<char16_t>(lo | hi << 8));
        }
        pos_ += take * width;
        count -= take;
    }
}

std::string BiffReader::string(bool shortCount)
{
    std::size_t count = shortCount ? u8() : u16();
    std::uint8_t flags = u8();
    // The run count and the phonetic size stand before the characters but the data they measure
    // comes after, so both are read now and skipped at the end. That leaves the cursor on the
    // field after the string.
    std::size_t runs = (flags & 0x08) ? u16() : 0;
    std::size_t phonetic = (flags & 0x04) ? u32() : 0;
    std::u16string units;
    units.reserve(std::min<std::size_t>(count, 1 << 16));
    chars(count, (flags & 0x01) != 0, units);
    skip(4 * runs);
    skip(phonetic);
    return utf16ToUtf8(units);
}

std::string utf16ToUtf8(std::u16string_view units)
{
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        base::appendUtf8(out, u);
    }
    return out;
}

} // namespace dravo::data
