#pragma once

#include "web/catalogue.h"
#include "web/language.h"
#include "web/template_environment.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dravo::base {
class Config;
}

namespace dravo::web {

/// The template environments of the pages, one a language, each built once, on first use,
/// under one lock. Each environment renders with the catalogue of its language, read from
/// "LOCALE/LANG/LC_MESSAGES/dravo.po"; a language without a catalogue shows the texts as
/// written, which are English.
///
/// Templates are looked up through the loaders added by `addLoader`, in the order added, then
/// in the folders of `templates.dirs`, the first folder first.
class PageTemplates {
public:
    struct Options {
        std::vector<std::string> dirs{"templates"};
        std::string localeDir = "locale";
        LanguageSettings languages = LanguageSettings::fromConfig(base::Json());
    };

    /// Makes a loader that stands before the template folders; it receives the loader of the
    /// folders, to read files through.
    using LoaderFactory = std::function<std::shared_ptr<const TemplateLoader>(
        std::shared_ptr<const TemplateLoader> files)>;

    explicit PageTemplates(Options options);
    /// Takes `templates.dirs`, `templates.supportedLanguages` and `templates.oldLanguages`.
    static Options optionsFrom(const base::Config& config);

    /// Call before the first page is rendered: environments built earlier keep their loaders.
    void addLoader(LoaderFactory make);

    /// The environment of `language`; an unsupported language gets the fallback's. Throws
    /// ParseError when the language's catalogue is broken (and tries again next time).
    const TemplateEnvironment& environment(const std::string& language) const;
    /// The catalogue of `language`, as `environment` would use it.
    std::shared_ptr<const Catalogue> catalogue(const std::string& language) const;

    const LanguageSettings& languages() const { return options_.languages; }
    const std::shared_ptr<const FileTemplateLoader>& files() const { return files_; }

private:
    struct Language {
        std::shared_ptr<const Catalogue> catalogue;
        std::unique_ptr<TemplateEnvironment> environment;
    };

    const Language& language(const std::string& code) const;

    Options options_;
    std::shared_ptr<const FileTemplateLoader> files_;
    std::vector<LoaderFactory> factories_;
    /// Held while a language is built: the environments of all languages share it.
    mutable std::mutex languageLock_;
    mutable std::map<std::string, Language> languages_;
};

} // namespace dravo::web
