#pragma once

#include "base/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::web {

/// The languages the pages are offered in, and how old codes map onto them: the keys
/// `templates.supportedLanguages` and `templates.oldLanguages` of the configuration.
struct LanguageSettings {
    /// In order of preference; never empty (English alone when the configuration names none).
    std::vector<std::string> supported;
    /// An old or alternative code ("zh") to the supported one that replaces it ("cn").
    base::JsonObject aliases;

    static LanguageSettings fromConfig(const base::Json& templates);

    /// `code` in lower case, through the aliases, when it is supported; else nothing.
    std::optional<std::string> match(std::string_view code) const;
    /// "en" when supported, else the first supported language.
    std::string fallback() const;
};

/// The language of a request, the first that is supported of: the first segment of the path
/// ("/de/index.html", "/de"), the cookie LANGUAGE, the Accept-Language header by its weights
/// (a region falls back to its language: "de-AT" gives "de"), and finally "en".
std::string chooseLanguage(const LanguageSettings& settings, std::string_view path,
                           std::optional<std::string_view> cookie, std::string_view acceptLanguage);

} // namespace dravo::web
