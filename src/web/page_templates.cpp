/*
 * Builds and keeps, for each language, a message catalogue and a template environment that uses
 * it. Both `environment` and `catalogue` go through `language`, which builds a missing entry under
 * the lock and afterwards returns the stored one. Loaders have to be added before that first use,
 * as an entry takes its chain of loaders when it is built.
 */
#include "web/page_templates.h"

#include "base/config.h"
#include "base/log.h"

#include <filesystem>

namespace dravo::web {

PageTemplates::PageTemplates(Options options)
    : options_(std::move(options)), files_(std::make_shared<FileTemplateLoader>(options_.dirs))
{
}

PageTemplates::Options PageTemplates::optionsFrom(const base::Config& config)
{
    Options o;
    // The built-in default folder is dropped, so the list holds just the text entries of the
    // configuration.
    o.dirs.clear();
    if (const base::Json* dirs = config.find("templates.dirs"); dirs && dirs->isArray())
        for (const base::Json& dir : dirs->items())
            if (dir.isText())
                o.dirs.push_back(dir.text());
    if (const base::Json* templates = config.find("templates"))
        o.languages = LanguageSettings::fromConfig(*templates);
    return o;
}

void PageTemplates::addLoader(LoaderFactory make)
{
    std::lock_guard lock(languageLock_);
    factories_.push_back(std::move(make));
}

const PageTemplates::Language& PageTemplates::language(const std::string& code) const
{
    // Codes are resolved before the look-up, so aliases and unsupported codes share the entry of
    // the language they lead to.
    std::string chosen = options_.languages.match(code).value_or(options_.languages.fallback());
    std::lock_guard lock(languageLock_);
    auto it = languages_.find(chosen);
    if (it != languages_.end())
        return it->second;

    Language built;
    std::string path = options_.localeDir + "/" + chosen + "/LC_MESSAGES/dravo.po";
    if (std::filesystem::exists(path)) {
        built.catalogue = std::make_shared<const Catalogue>(Catalogue::load(path));
    } else {
        if (chosen != "en")
            base::logger("web.templates").warning("no catalogue for \"{}\" at {}", chosen, path);
        built.catalogue = std::make_shared<const Catalogue>();
    }
    std::vector<std::shared_ptr<const TemplateLoader>> chain;
    // The factories run with `languageLock_` held, so they must not call back into `environment`,
    // `catalogue` or `addLoader` of this object.
    for (const LoaderFactory& make : factories_)
        chain.push_back(make(files_));
    chain.push_back(files_);
    built.environment =
        std::make_unique<TemplateEnvironment>(std::make_shared<ChoiceLoader>(std::move(chain)));
    built.environment->setTranslator(built.catalogue);
    // Nothing is stored until the build has succeeded. References into a std::map survive later
    // insertions, so the one returned stays valid after the lock is released.
    return languages_.emplace(chosen, std::move(built)).first->second;
}

const TemplateEnvironment& PageTemplates::environment(const std::string& code) const
{
    return *language(code).environment;
}

std::shared_ptr<const Catalogue> PageTemplates::catalogue(const std::string& code) const
{
    return language(code).catalogue;
}

} // namespace dravo::web
