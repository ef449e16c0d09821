#pragma once

#include <string>
#include <string_view>

namespace dravo::base {

/// A file with a unique name in the current working folder, `prefix` + a unique part +
/// `suffix`, created empty and opened close-on-exec. The object removes the file when it goes,
/// on every way out, so that nothing it held (job labels, for instance) stays behind.
class TempFile {
public:
    /// Throws SystemError when no file can be made.
    TempFile(std::string_view prefix, std::string_view suffix);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    /// The full path.
    const std::string& path() const { return path_; }
    /// Replaces the content. Throws SystemError.
    void write(std::string_view data);
    /// The whole content. Throws SystemError.
    std::string read() const;

private:
    std::string path_;
};

} // namespace dravo::base
