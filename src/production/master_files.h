#pragma once

#include "base/unique_fd.h"

#include <memory>
#include <string>
#include <string_view>

namespace dravo::production {

/// The files of the pre-production: pre-drawn label ranges of masters, kept in the working
/// folder of the process under the configured `server.tempPrefix`, a unique part and ".pdf".
///
/// A master's "$pdf" comes back from stored records and provisioned values, so nothing is
/// opened or deleted through it before `isPreProductionFile` said yes.

/// True when `path`, made absolute against `workDir` and normalised lexically, lies inside
/// `workDir` (compared by path components) and its part below it begins with `prefix` and
/// ends in ".pdf". An empty path, or a prefix that would leave the folder, is never one.
bool isPreProductionFile(std::string_view path, std::string_view prefix,
                         const std::string& workDir);
/// The same for the current working folder.
bool isPreProductionFile(std::string_view path, std::string_view prefix);

/// Deletes `path` when it is a file of the pre-production in the current working folder, and
/// nothing else, ever; a file already gone is no error. True when `path` was one.
bool removePreProductionFile(std::string_view path, std::string_view prefix);

/// Creates a new file of the pre-production in the current working folder, exclusively and
/// under a name no other file has, writes `bytes` and returns its full path. The prefix may
/// name a folder below the working folder, which must exist. The file is removed again when
/// it cannot be written. Throws SystemError.
std::string writePreProductionFile(std::string_view prefix, std::string_view bytes);

/// A file held open for reading: once open, its content stays readable even after another
/// thread has deleted the file. Moves only.
class OpenFile {
public:
    /// Opens `path` for reading. Throws SystemError.
    explicit OpenFile(const std::string& path);

    /// The whole content, read from the start. Throws SystemError.
    std::string read() const;
    int fd() const { return fd_.get(); }

private:
    base::UniqueFd fd_;
};

} // namespace dravo::production
