#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::data {

/// Splits comma-separated text into records: fields separated by commas; a field that starts
/// with a double quote runs to the closing quote, with commas and line breaks inside it and
/// a doubled quote for a quote; a quote inside an unquoted field is an ordinary character,
/// and text after a closing quote joins the field. A record ends at LF or CR LF outside
/// quotes. A line with no characters is a record without fields (`""` is one empty field).
///
/// ParseError, naming the line, for a CR outside quotes that no LF follows, a NUL character,
/// a quoted field that the text never closes, and a field longer than `kMaxField` bytes.
class CsvRecords {
public:
    static constexpr std::size_t kMaxField = 1 << 20;

    explicit CsvRecords(std::string_view text) : text_(text) {}

    /// The next record into `fields`; false at the end of the text.
    bool next(std::vector<std::string>& fields);
    /// The line on which the next record starts, from 1.
    std::size_t line() const { return line_; }

private:
    [[noreturn]] void fail(std::string_view what) const;
    void add(std::string& field, char c);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

} // namespace dravo::data
