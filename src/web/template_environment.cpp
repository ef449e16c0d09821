/*
 * Turns template names into compiled templates and keeps them for reuse. A loader finds the text,
 * in folders or by asking other loaders in turn, and can hand it over with a check that tells
 * later whether the source has changed. The environment runs that check on a cache hit and
 * compiles again when it fails. The mutex covers the cache lookup, the check and the store, while
 * loading, compiling and rendering run without it.
 */
#include "web/template_environment.h"

#include "base/config.h"
#include "base/text.h"

#include <filesystem>
#include <system_error>

namespace dravo::web {

namespace fs = std::filesystem;

namespace {

/// A name that stays inside a template folder: relative, no "..", no NUL.
bool isSafeName(std::string_view name)
{
    return !name.empty() && name.front() != '/' && name.front() != '\\' && !leavesFolders(name);
}

} // namespace

bool leavesFolders(std::string_view name)
{
    if (name.find('\0') != std::string_view::npos)
        return true;
    std::size_t start = 0;
    // Compares whole segments, so "a/../b" is refused while "a..b" passes. With <= a name ending
    // in a separator, such as "a/", gets one more round for its empty last segment.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

FileTemplateLoader::FileTemplateLoader(std::vector<std::string> dirs) : dirs_(std::move(dirs)) {}

TemplateSource FileTemplateLoader::load(const std::string& name) const
{
    if (!isSafeName(name))
        throw TemplateNotFound(name);
    for (const std::string& dir : dirs_) {
        fs::path path = fs::path(dir) / name;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            continue;
        // Time and size are taken before the text is read. If the file is written in between, the
        // old stamp stays with the new text, and the next check sees a difference and has it
        // compiled again.
        auto stamp = fs::last_write_time(path, ec);
        auto size = fs::file_size(path, ec);
        std::string text;
        try {
            text = base::readFile(path.string());
        } catch (const base::Error&) {
            continue;
        }
        if (!base::isValidUtf8(text))
            continue;
        TemplateSource source{std::move(text), path.string(), {}};
        // Captures copies, because the check runs after this call has ended. A file that has gone
        // sets the error code and counts as out of date.
        source.upToDate = [path, stamp, size] {
            std::error_code e;
            return fs::last_write_time(path, e) == stamp && !e && fs::file_size(path, e) == size;
        };
        return source;
    }
    throw TemplateNotFound(name);
}

ChoiceLoader::ChoiceLoader(std::vector<std::shared_ptr<const TemplateLoader>> loaders)
    : loaders_(std::move(loaders))
{
}

TemplateSource ChoiceLoader::load(const std::string& name) const
{
    for (const auto& loader : loaders_) {
        // Only TemplateNotFound moves on to the next loader; any other exception ends the search
        // and reaches the caller.
        try {
            return loader->load(name);
        } catch (const TemplateNotFound&) {
        }
    }
    throw TemplateNotFound(name);
}

TemplateEnvironment::TemplateEnvironment(std::shared_ptr<const TemplateLoader> loader)
    : loader_(std::move(loader))
{
}

TemplateEnvironment::~TemplateEnvironment() = default;

void TemplateEnvironment::setTranslator(std::shared_ptr<const Translator> translator)
{
    translator_ = std::move(translator);
}

std::shared_ptr<const Template> TemplateEnvironment::get(const std::string& name) const
{
    {
        std::lock_guard lock(mutex_);
        auto it = cache_.find(name);
        if (it != cache_.end() && (!it->second.upToDate || it->second.upToDate()))
            return it->second.compiled;
    }
    // Compile outside the lock: a slow disk or a large template holds up no other page. Two
    // threads may compile the same template at once; the later one's copy stays.
    TemplateSource source = loader_->load(name);
    auto compiled = std::make_shared<const Template>(*this, source.fileName, source.text);
    if (!source.keep)
        return compiled;
    std::lock_guard lock(mutex_);
    cache_[name] = Cached{compiled, std::move(source.upToDate)};
    return compiled;
}

std::shared_ptr<const Template> TemplateEnvironment::fromString(std::string_view text,
                                                                std::string name) const
{
    return std::make_shared<const Template>(*this, std::move(name), text);
}

std::string TemplateEnvironment::render(const std::string& name, const base::Json& values) const
{
    // The temporary shared_ptr keeps the template alive until rendering ends, even if another
    // thread replaces the cache entry meanwhile.
    return get(name)->render(values);
}

} // namespace dravo::web
