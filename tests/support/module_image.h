#pragma once

#include <string>
#include <vector>

namespace dravo::testing {

/// Writes rows of modules ('1' dark, '0' light) as a black-and-white PNG: each module
/// `scale` pixels wide, each row `rowHeight` modules high, a light quiet zone of `quiet`
/// modules all round. Rows may differ in length; shorter ones end light. Throws
/// std::runtime_error when the file cannot be written.
void writeModulePng(const std::string& path, const std::vector<std::string>& rows, int scale = 3,
                    int rowHeight = 40, int quiet = 12);

} // namespace dravo::testing
