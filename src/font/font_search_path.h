#pragma once

#include <string>
#include <vector>

namespace dravo::font {

/// Folders in which a relative font file name is looked for after the working directory.
void addFontSearchPath(std::string folder);
std::vector<std::string> fontSearchPath();

/// `name` as it stands when that file exists, else the first existing file of that name in a
/// search folder, else `name` unchanged (so that opening it reports the missing file).
std::string findFontFile(const std::string& name);

} // namespace dravo::font
