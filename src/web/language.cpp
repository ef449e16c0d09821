#include "web/language.h"

#include "base/text.h"

#include <algorithm>

namespace dravo::web {

LanguageSettings LanguageSettings::fromConfig(const base::Json& templates)
{
    LanguageSettings s;
    if (const base::Json* list = templates.find("supportedLanguages"); list && list->isArray())
        for (const base::Json& code : list->items())
            if (code.isText() && !code.text().empty())
                s.supported.push_back(base::toLower(code.text()));
    if (s.supported.empty())
        s.supported.push_back("en");
    if (const base::Json* old = templates.find("oldLanguages"); old && old->isObject())
        s.aliases = old->members();
    return s;
}

std::optional<std::string> LanguageSettings::match(std::string_view code) const
{
    std::string lower = base::toLower(base::trim(code));
    if (const base::Json* alias = aliases.find(lower); alias && alias->isText())
        lower = base::toLower(alias->text());
    if (std::find(supported.begin(), supported.end(), lower) != supported.end())
        return lower;
    return std::nullopt;
}

std::string LanguageSettings::fallback() const
{
    if (std::find(supported.begin(), supported.end(), "en") != supported.end())
        return "en";
    return supported.front();
}

namespace {

struct Weighted {
    std::string tag;
    double weight;
};

std::vector<Weighted> acceptedLanguages(std::string_view header)
{
    std::vector<Weighted> out;
    for (const std::string& item : base::split(header, ',')) {
        std::vector<std::string> parts = base::split(item, ';');
        std::string tag(base::trim(parts[0]));
        if (tag.empty() || tag == "*")
            continue;
        double weight = 1.0;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            std::string_view p = base::trim(parts[i]);
            if (p.substr(0, 2) == "q=")
                weight = base::parseReal(p.substr(2)).value_or(0.0);
        }
        if (weight > 0)
            out.push_back({std::move(tag), weight});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Weighted& a, const Weighted& b) { return a.weight > b.weight; });
    return out;
}

} // namespace

std::string chooseLanguage(const LanguageSettings& settings, std::string_view path,
                           std::optional<std::string_view> cookie, std::string_view acceptLanguage)
{
    if (path.size() > 1 && path[0] == '/') {
        std::string_view segment = path.substr(1, path.find('/', 1) - 1);
        if (auto code = settings.match(segment))
            return *code;
    }
    if (cookie)
        if (auto code = settings.match(*cookie))
            return *code;
    for (const Weighted& w : acceptedLanguages(acceptLanguage)) {
        if (auto code = settings.match(w.tag))
            return *code;
        std::string primary = w.tag.substr(0, w.tag.find_first_of("-_"));
        if (auto code = settings.match(primary))
            return *code;
    }
    return settings.fallback();
}

} // namespace dravo::web
