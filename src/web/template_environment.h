#pragma once

#include "web/template.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::web {

/// What a loader hands back for a template name.
struct TemplateSource {
    std::string text;
    /// The name that error messages give (a file path, or the template name itself).
    std::string fileName;
    /// Whether a compiled copy is still good. Empty: always good.
    std::function<bool()> upToDate;
    /// False for a template built afresh for each use (from records, say): it is compiled for
    /// that use only and never kept, so that names without end cannot fill the environment.
    bool keep = true;
};

/// Whether a template name could leave the template folders: a ".." segment (split at "/" or
/// "\") or a NUL.
bool leavesFolders(std::string_view name);

/// Finds the text of a template by name. Throws TemplateNotFound for a name it does not serve,
/// so that a chain can ask the next loader.
class TemplateLoader {
public:
    virtual ~TemplateLoader() = default;
    virtual TemplateSource load(const std::string& name) const = 0;
};

/// Reads templates from folders, the first folder holding the name winning. A name with a ".."
/// segment (split at "/" or "\"), an absolute name, a file that cannot be read and text that
/// is not UTF-8 count as not found, so nothing outside the folders is ever read. A compiled
/// template is reused while its file keeps its modification time and size.
class FileTemplateLoader : public TemplateLoader {
public:
    explicit FileTemplateLoader(std::vector<std::string> dirs);
    TemplateSource load(const std::string& name) const override;
    const std::vector<std::string>& dirs() const { return dirs_; }

private:
    std::vector<std::string> dirs_;
};

/// Asks its loaders in order; the first one that does not answer TemplateNotFound wins.
class ChoiceLoader : public TemplateLoader {
public:
    explicit ChoiceLoader(std::vector<std::shared_ptr<const TemplateLoader>> loaders);
    TemplateSource load(const std::string& name) const override;

private:
    std::vector<std::shared_ptr<const TemplateLoader>> loaders_;
};

/// Holds the templates of one language: a loader, the compiled templates and the
/// translations. Set the translator before it is shared; `get` and rendering may then run on
/// any thread.
class TemplateEnvironment {
public:
    explicit TemplateEnvironment(std::shared_ptr<const TemplateLoader> loader);
    ~TemplateEnvironment();
    TemplateEnvironment(const TemplateEnvironment&) = delete;
    TemplateEnvironment& operator=(const TemplateEnvironment&) = delete;

    void setTranslator(std::shared_ptr<const Translator> translator);

    /// The compiled template of that name, compiled on first use and again when its source
    /// is out of date. Throws TemplateNotFound, and ParseError for bad syntax.
    std::shared_ptr<const Template> get(const std::string& name) const;
    /// Compiles `text` without caching it; `name` appears in error messages.
    std::shared_ptr<const Template> fromString(std::string_view text,
                                               std::string name = "<string>") const;
    /// `get(name)->render(values)`.
    std::string render(const std::string& name, const base::Json& values) const;

    /// The translator, or null when texts stay as written.
    const Translator* translator() const { return translator_.get(); }

private:
    struct Cached {
        std::shared_ptr<const Template> compiled;
        std::function<bool()> upToDate;
    };

    std::shared_ptr<const TemplateLoader> loader_;
    std::shared_ptr<const Translator> translator_;
    mutable std::mutex mutex_;
    mutable std::map<std::string, Cached, std::less<>> cache_;
};

} // namespace dravo::web
