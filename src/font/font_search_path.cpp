/*
 * Keeps a process-wide list of folders, without duplicates and in the order added, and resolves
 * font file names against it.
 */
#include "font/font_search_path.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace dravo::font {

namespace {

std::mutex pathMutex;
std::vector<std::string>& folders()
{
    static std::vector<std::string> f;
    return f;
}

} // namespace

void addFontSearchPath(std::string folder)
{
    std::lock_guard lock(pathMutex);
    auto& f = folders();
    if (std::find(f.begin(), f.end(), folder) == f.end())
        f.push_back(std::move(folder));
}

std::vector<std::string> fontSearchPath()
{
    // Returns a copy made under the lock, so findFontFile can test files without holding it.
    std::lock_guard lock(pathMutex);
    return folders();
}

std::string findFontFile(const std::string& name)
{
    std::error_code ec;
    // Absolute names end here, since joining one to a folder would discard the folder.
    if (std::filesystem::is_regular_file(name, ec) || std::filesystem::path(name).is_absolute())
        return name;
    for (const std::string& folder : fontSearchPath()) {
        std::filesystem::path p = std::filesystem::path(folder) / name;
        if (std::filesystem::is_regular_file(p, ec))
            return p.string();
    }
    return name;
}

} // namespace dravo::font
