#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace dravo::testing {

/// A fresh folder under the system's temporary folder, removed with everything in it at the
/// end of the test.
class TempDir {
public:
    TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
    /// A fresh folder below `parent` (another file system, for instance).
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(std::string_view name) const { return (path_ / name).string(); }
    /// Writes a file below the folder, making folders on the way; returns its path.
    std::string write(std::string_view name, std::string_view content) const;

private:
    std::filesystem::path path_;
};

inline TempDir::TempDir(const std::filesystem::path& parent)
{
    std::string pattern = (parent / "dravo-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

inline TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

inline std::string TempDir::write(std::string_view name, std::string_view content) const
{
    std::filesystem::path p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
}

/// Runs a test in a fresh working folder (where a server puts its spool and temporary files),
/// and goes back to the folder it came from at the end.
class InFolder {
public:
    InFolder() : before_(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir_.path());
    }
    ~InFolder() { std::filesystem::current_path(before_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::filesystem::path before_;
};

} // namespace dravo::testing
