#include "auth/service_request.h"

#include "auth/accounts.h"
#include "auth/web_forms.h"
#include "base/log.h"
#include "base/text.h"
#include "store/memory_cache.h"

#include <algorithm>

namespace dravo::auth {

namespace {

base::Logger& log()
{
    return base::logger("webservice");
}

/// A type word as log lines show it. A client that puts the token first ("TOKEN x") must not
/// find it in the log, so anything but a short word of letters is masked.
std::string typeWord(const std::string& word)
{
    const bool letters = std::all_of(word.begin(), word.end(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    return letters && word.size() <= 16 ? word : maskSecret(word);
}

} // namespace

void ServiceRequest::checkHead(const web::RouteArgs&)
{
    const web::Request& head = request();
    if (!head.get("oauth_token").empty() || !head.get("runId").empty() ||
        !head.headers().get("Authorization", "").empty())
        return;
    // A form may carry the token as a field, which only its body shows.
    const std::string type = base::toLower(base::trim(head.headers().get("Content-Type", "")));
    if (type.starts_with("application/x-www-form-urlencoded") ||
        type.starts_with("multipart/form-data"))
        return;
    log().debug("A body without a token refused before it was read");
    throw web::HttpError(403, web::translated(services(), head,
                                              "This service needs an access token: send it as "
                                              "\"Authorization: Bearer TOKEN\" or as the "
                                              "parameter oauth_token."));
}

bool ServiceRequest::verify()
{
    std::string token = request().get("oauth_token");
    if (token.empty()) {
        std::string header = request().headers().get("Authorization", "");
        if (header.empty()) {
            log().debug("Authorization Header not found");
            emptyAnswer(response(), 403);
            return false;
        }
        std::vector<std::string> words = base::split(header, ' ');
        if (words.size() != 2) {
            log().debug("Wrong Authorization header {}", maskSecret(header));
            emptyAnswer(response(), 403);
            return false;
        }
        if (words[0] != "Bearer" && words[0] != "OAuth") {
            log().debug("Wrong Authorization header type {}", typeWord(words[0]));
            emptyAnswer(response(), 403);
            return false;
        }
        token = words[1];
    }
    grant = findAccessToken(service<store::MemoryCache>(), service<Accounts>(), token);
    if (!grant) {
        log().debug("Session token {} not found", maskSecret(token));
        emptyAnswer(response(), 401);
        return false;
    }
    session = grant->toJson();
    std::vector<std::string> scopes = base::split(grant->scope, ' ');
    for (const std::string& needed : requiredScopes)
        if (std::find(scopes.begin(), scopes.end(), needed) == scopes.end()) {
            log().debug("Token without the scope {}", needed);
            emptyAnswer(response(), 403);
            return false;
        }
    template_values["session"] = session;
    return true;
}

void ServiceRequest::get(const web::RouteArgs& args)
{
    begin(args);
    handleCrossDomain();
    if (!prepare() || !verify())
        return;
    base::Json rsp = process();
    if (request().get("output") != "json" && !templateName.empty()) {
        template_values["rsp"] = std::move(rsp);
        doGet();
        return;
    }
    const std::string callback = request().get("callback");
    if (callback.empty()) {
        response().setContentType("application/json");
        response().write(base::toJson(rsp));
    } else if (web::isDottedIdentifier(callback)) {
        response().setContentType("text/javascript");
        response().write(callback + "(" + base::toJson(rsp) + ")");
    } else {
        response().error(400, "callback must be a dotted name");
    }
}

} // namespace dravo::auth
