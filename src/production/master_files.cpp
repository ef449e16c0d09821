#include "production/master_files.h"

#include "base/error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dravo::production {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw base::SystemError(what + ": " + std::strerror(errno));
}

} // namespace

bool isPreProductionFile(std::string_view path, std::string_view prefix, const std::string& workDir)
{
    if (path.empty() || prefix.empty() || path.find('\0') != std::string_view::npos)
        return false;
    const fs::path base = fs::path(workDir).lexically_normal();
    const fs::path full = (base / fs::path(path)).lexically_normal();
    // Containment by whole components: "/work/dir2/x" is not inside "/work/dir".
    auto b = base.begin();
    auto f = full.begin();
    for (; b != base.end(); ++b, ++f) {
        if (b->empty() && std::next(b) == base.end())
            break; // the trailing "" of a folder written with a final slash
        if (f == full.end() || *f != *b)
            return false;
    }
    fs::path below;
    for (; f != full.end(); ++f)
        below /= *f;
    const std::string rel = below.generic_string();
    if (rel.empty() || rel.starts_with("..") || rel.ends_with('/'))
        return false;
    // The prefix is matched as text against the part below the folder; it must not itself
    // climb out of it.
    const std::string prefixText = fs::path(prefix).lexically_normal().generic_string();
    if (prefixText.starts_with("..") || fs::path(prefix).is_absolute())
        return false;
    return rel.starts_with(prefix) && rel.size() >= prefix.size() + 4 && rel.ends_with(".pdf");
}

bool isPreProductionFile(std::string_view path, std::string_view prefix)
{
    return isPreProductionFile(path, prefix, fs::current_path().string());
}

bool removePreProductionFile(std::string_view path, std::string_view prefix)
{
    if (!isPreProductionFile(path, prefix))
        return false;
    std::error_code ignored;
    fs::remove(path, ignored);
    return true;
}

std::string writePreProductionFile(std::string_view prefix, std::string_view bytes)
{
    const std::string dir = fs::current_path().string();
    std::string name = dir + "/" + std::string(prefix) + "XXXXXX.pdf";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    base::UniqueFd fd(::mkostemps(buffer.data(), 4, O_CLOEXEC));
    if (!fd)
        fail("cannot create a file at " + name);
    const std::string path(buffer.data());
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int saved = errno;
            fd.reset();
            ::unlink(path.c_str());
            errno = saved;
            fail("cannot write " + path);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (!fd.close()) {
        const int saved = errno;
        ::unlink(path.c_str());
        errno = saved;
        fail("cannot write " + path);
    }
    return path;
}

OpenFile::OpenFile(const std::string& path)
{
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_)
        fail("cannot open " + path);
}

std::string OpenFile::read() const
{
    std::string out;
    char buf[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd_.get(), buf, sizeof buf, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("cannot read a pre-produced file");
        if (n == 0)
            return out;
        out.append(buf, static_cast<std::size_t>(n));
        offset += n;
    }
}

} // namespace dravo::production
