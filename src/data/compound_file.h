#pragma once

#include <string>
#include <string_view>

namespace dravo::data {

/// The stream of that name (compared without case) in an OLE compound file held in memory.
/// ValueError when `data` is no compound file or has no such stream; KeyError for a missing
/// stream.
std::string readCompoundStream(std::string_view data, std::string_view name);

/// A compound file that holds one stream of that name with `content`.
std::string writeCompoundFile(std::string_view name, std::string_view content);

} // namespace dravo::data
