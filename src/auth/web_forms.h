#pragma once

#include <string>
#include <string_view>

namespace dravo::web {
class Response;
}

namespace dravo::auth {

/// The form encoding of one value (application/x-www-form-urlencoded: blanks as "+").
std::string formEncode(std::string_view value);

/// `url` when a page may show it as a link: a path of this site, or an http or https address.
/// Anything else (javascript:, data:, ...) gives "".
std::string linkable(std::string_view url);

/// Whether `url` leads to this site: a path that starts with one "/" (not "//" or "/\"), or an
/// absolute address whose origin is `siteOrigin`.
bool isOnSite(std::string_view url, std::string_view siteOrigin);

/// The path of a URL: what follows the origin, up to "?" or "#"; a path stays itself.
std::string pathOf(std::string_view url);

/// `url` made absolute against `origin` when it is a path.
std::string absoluteUrl(std::string_view url, std::string_view origin);

/// A secret as log lines show it: the first four characters and "…".
std::string maskSecret(std::string_view secret);

/// Answers `status` with an empty body.
void emptyAnswer(web::Response& response, int status);

} // namespace dravo::auth
