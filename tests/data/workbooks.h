#pragma once

#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace dravo::data::test {

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

/// Converts a file with gnumeric's ssconvert, an independent spreadsheet program; `to` names
/// the output by its extension (".xls", ".xlsx", ".ods", ".csv"), `exporter` an export format
/// other than the one the extension implies.
inline std::string convertWithGnumeric(const std::string& input, const std::string& to,
                                       const std::string& exporter = "")
{
    dravo::testing::TempDir dir;
    std::string output = dir / ("out" + to);
    std::string command = "HOME='" + dir.path().string() + "' ssconvert " +
                          (exporter.empty() ? "" : "-T " + exporter + " ") + "'" + input + "' '" +
                          output + "' >'" + (dir / "log") + "' 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ssconvert failed: " + slurp(dir / "log"));
    return slurp(output);
}

/// A workbook of the test folder, made from its gnumeric source in the given format.
inline std::string workbook(const std::string& name, const std::string& to)
{
    return convertWithGnumeric("tests/data/workbooks/" + name + ".gnumeric", to);
}

} // namespace dravo::data::test
