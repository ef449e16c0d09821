#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::data {

/// The records of an xls workbook stream: a type, a length and that many bytes each. Every
/// read is checked against the stream and the record; a record that runs past the end is an
/// error, never a read beyond it.
class BiffRecords {
public:
    struct Record {
        std::uint16_t type = 0;
        std::string_view data;
    };

    explicit BiffRecords(std::string_view stream, std::size_t start = 0);

    /// The next record; false at the end of the stream. ValueError for a cut record.
    bool next(Record& record);
    /// The type of the record after the current one, or 0 at the end.
    std::uint16_t peekType() const;

private:
    std::string_view stream_;
    std::size_t pos_;
};

/// Reads little-endian fields from a record and the CONTINUE records that extend it. Text
/// that runs into a continuation begins there with a new flags byte (8 or 16 bits a
/// character), as the format prescribes; other fields run on across the joins.
class BiffReader {
public:
    explicit BiffReader(std::string_view data) : segments_{data} {}
    explicit BiffReader(std::vector<std::string_view> segments) : segments_(std::move(segments)) {}

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    double f64();
    void skip(std::size_t n);
    bool atEnd() const;

    /// A string with a 16-bit (or, for `shortCount`, 8-bit) character count, a flags byte,
    /// then the characters, rich-text runs and phonetic data; as UTF-8.
    std::string string(bool shortCount = false);

private:
    [[noreturn]] void cut() const;
    std::uint8_t byte();
    void chars(std::size_t count, bool wide, std::u16string& out);

    std::vector<std::string_view> segments_;
    std::size_t segment_ = 0;
    std::size_t pos_ = 0;
};

/// UTF-16 code units as UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view units);

} // namespace dravo::data
