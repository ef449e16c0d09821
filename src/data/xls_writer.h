#pragma once

#include "base/json.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::data {

/// Writes an xls workbook (the Excel 97-2003 format) that office programs open: cell values
/// only, in a compound file. Texts stay text cells ("007" is no number), numbers are number
/// cells, true and false boolean cells, null leaves the cell empty; containers are written as
/// their printed form.
///
/// Nothing is cut to fit: ValueError for a sheet name that is empty, longer than 31
/// characters, holds one of : \ / ? * [ ], starts or ends with an apostrophe or repeats
/// another (ignoring case); RangeError beyond 65,536 rows or 256 columns; ValueError for a
/// text of more than 32,767 characters.
class XlsWriter {
public:
    static constexpr std::size_t kMaxRows = 65536;
    static constexpr std::size_t kMaxColumns = 256;
    static constexpr std::size_t kMaxText = 32767;

    /// Adds a sheet; cells are written to the sheet added last.
    void addSheet(std::string_view name);
    void write(std::size_t row, std::size_t column, const base::Json& value);
    /// The bytes of the workbook. ValueError when no sheet was added.
    std::string save() const;

private:
    struct Value {
        enum class Kind { Text, Number, Boolean } kind;
        std::size_t text = 0; // index of the shared string
        double number = 0;
        bool flag = false;
    };
    struct Sheet {
        std::u16string name;
        std::map<std::pair<std::size_t, std::size_t>, Value> cells;
    };

    std::size_t shared(std::u16string text);

    std::vector<Sheet> sheets_;
    std::vector<std::u16string> strings_;
    std::map<std::u16string, std::size_t> stringIndex_;
};

} // namespace dravo::data
