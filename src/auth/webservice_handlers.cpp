#include "auth/webservice_handlers.h"

#include "auth/accounts.h"
#include "auth/records.h"
#include "auth/sign_in.h"
#include "auth/web_forms.h"
#include "base/config.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "store/memory_cache.h"
#include "store/model.h"
#include "web/redirect_uri.h"

#include <algorithm>
#include <chrono>
#include <functional>

namespace dravo::auth {

namespace {

constexpr const char* kPendingSpace = "authorize";
constexpr const char* kCodeSpace = "authcode";
constexpr std::chrono::seconds kCodeLifetime{615};
constexpr std::chrono::seconds kPendingLifetime{1800};

base::Logger& log()
{
    return base::logger("webservice");
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    for (std::string& word : base::split(text, ' '))
        if (!word.empty())
            out.push_back(std::move(word));
    return out;
}

/// The entry under `key` when `owned` accepts it; it is removed then, as it counts once.
std::optional<base::Json> takeJson(
    store::MemoryCache& cache, const char* space, const std::string& key,
    const std::function<bool(const base::Json&)>& owned = [](const base::Json&) { return true; })
{
    if (key.empty())
        return std::nullopt;
    std::optional<store::CacheValue> value = cache.get(space, key);
    if (!value || !std::holds_alternative<base::Json>(*value) ||
        !owned(std::get<base::Json>(*value)))
        return std::nullopt;
    if (!cache.remove(space, key))
        return std::nullopt; // another request took it first
    return std::get<base::Json>(*value);
}

} // namespace

AuthorizeAppHandler::AuthorizeAppHandler()
{
    templateName = "authorize.html";
    cacheable = false;
}

std::optional<AuthorizeAppHandler::Client>
AuthorizeAppHandler::findClient(const std::string& id, const std::string& redirectUri)
{
    if (id.empty())
        return std::nullopt;
    if (const std::string registration = config().text("register.clientId", "");
        !registration.empty() && id == registration) {
        if (!redirectUri.ends_with("/registerAuthorized") ||
            !(redirectUri.starts_with("http://") || redirectUri.starts_with("https://")))
            return std::nullopt;
        return Client{_("Base station registration"), "", {"register"}, true};
    }
    std::optional<Application> app =
        store::getByKeyName<Application>(service<store::Database>(), id);
    if (!app || app->redirectUrl.value_or("").empty() || app->redirectUrl != redirectUri)
        return std::nullopt;
    return Client{app->applicationName.value_or(id), app->description.value_or(""),
                  words(app->scope.value_or("")), false};
}

void AuthorizeAppHandler::redirectBack(const std::string& redirectUri, const std::string& query)
{
    response().redirect(redirectUri + (redirectUri.find('?') == std::string::npos ? "?" : "&") +
                        query);
}

bool AuthorizeAppHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    std::optional<SessionData> who = service<SignIn>().session(request());
    if (!userId || !who) {
        redirectToLogin(request().get("msg"));
        return false;
    }

    if (request().method() == "POST") {
        std::optional<base::Json> pending =
            takeJson(service<store::MemoryCache>(), kPendingSpace, request().get("formToken"),
                     [&](const base::Json& p) { return p.get("user", "") == *userId; });
        if (!pending) {
            errorPage(400);
            return false;
        }
        if (request().get("approve").empty()) {
            redirectBack(pending->get("redirectUri", ""),
                         "error=access_denied&state=" + formEncode(pending->get("state", "")));
            return false;
        }
        issueCode(*pending);
        return false;
    }

    const std::string clientId = request().get("client_id");
    const std::string redirectUri = request().get("redirect_uri");
    std::optional<Client> client = findClient(clientId, redirectUri);
    if (!client) {
        log().info("Authorisation refused for the client {}", clientId);
        errorPage(400);
        return false;
    }
    const std::string state = request().get("state");
    if (request().get("response_type") != "code") {
        redirectBack(redirectUri, "error=unsupported_response_type&state=" + formEncode(state));
        return false;
    }
    std::vector<std::string> scopes = words(request().get("scope"));
    if (scopes.empty())
        scopes = client->scopes;
    for (const std::string& scope : scopes)
        if (!client->scopes.empty() && std::find(client->scopes.begin(), client->scopes.end(),
                                                 scope) == client->scopes.end()) {
            redirectBack(redirectUri, "error=invalid_scope&state=" + formEncode(state));
            return false;
        }

    base::Json pending = base::JsonObject{
        {"clientId", clientId},
        {"redirectUri", redirectUri},
        {"scope", base::join(scopes, " ")},
        {"state", state},
        {"accessType", request().get("access_type")},
        {"printerId",
         request().find("printerId") ? base::Json(request().get("printerId")) : base::Json()},
        {"user", *userId},
        {"accountId", who->localAccount ? who->accountId : std::string()}};

    bool preApproved = false;
    if (const base::Json* list = config().find("preApprovedClients"); list && list->isArray())
        for (const base::Json& id : list->items())
            preApproved = preApproved || (id.isText() && id.text() == clientId);
    if (preApproved && !client->registration) {
        issueCode(pending);
        return false;
    }

    const std::string formToken = base::randomHex(16);
    service<store::MemoryCache>().set(kPendingSpace, formToken, pending, kPendingLifetime);
    template_values["formToken"] = formToken;
    template_values["clientName"] = client->name;
    template_values["clientDescription"] = client->description;
    template_values["scopes"] = base::Json(base::JsonArray(scopes.begin(), scopes.end()));
    template_values["redirectUri"] = redirectUri;
    template_values["offline"] = request().get("access_type") == "offline";
    return true;
}

void AuthorizeAppHandler::issueCode(const base::Json& request)
{
    const std::string code = base::randomToken(32);
    service<store::MemoryCache>().set(kCodeSpace, code, request, kCodeLifetime);
    base::logger("audit").info("Client {} authorised", request.get("clientId", ""));
    redirectBack(request.get("redirectUri", ""),
                 "code=" + code + "&state=" + formEncode(request.get("state", "")));
}

void TokenRequestHandler::answer(int status, const base::Json& body)
{
    response().setStatus(status);
    response().setContentType("application/json");
    response().headers().set("Cache-Control", "no-store");
    response().headers().set("Pragma", "no-cache");
    response().clear();
    response().write(base::toJson(body));
}

void TokenRequestHandler::refuse(int status, const std::string& error)
{
    log().info("Token request refused: {}", error);
    answer(status, base::JsonObject{{"error", error}});
}

void TokenRequestHandler::post(const web::RouteArgs&)
{
    const base::Config& config = service<base::Config>();
    store::Database& db = service<store::Database>();
    store::MemoryCache& cache = service<store::MemoryCache>();
    const Accounts& accounts = service<Accounts>();

    std::string clientId = request().get("client_id");
    std::string secret = request().get("client_secret");
    const std::string basic = request().headers().get("Authorization", "");
    const bool byBasic = basic.starts_with("Basic ");
    if (byBasic) {
        try {
            std::string pair = base::base64Decode(basic.substr(6));
            std::size_t colon = pair.find(':');
            if (colon == std::string::npos)
                return refuse(401, "invalid_client");
            clientId = base::percentDecode(pair.substr(0, colon), true);
            secret = base::percentDecode(pair.substr(colon + 1), true);
        } catch (const base::ValueError&) {
            return refuse(401, "invalid_client");
        }
    }
    if (clientId.empty())
        return refuse(401, "invalid_client");
    bool known = false;
    if (const std::string registration = config.text("register.clientId", "");
        !registration.empty() && clientId == registration) {
        known = base::constantTimeEqual(secret, config.text("register.clientSecret", ""));
    } else if (std::optional<Application> app = store::getByKeyName<Application>(db, clientId)) {
        known = base::constantTimeEqual(secretDigest(secret), app->applicationSecret.value_or(""));
    }
    if (!known) {
        if (byBasic)
            response().headers().set("WWW-Authenticate", "Basic realm=\"DRAVO\"");
        return refuse(401, "invalid_client");
    }

    const std::string grantType = request().get("grant_type");
    TokenGrant grant;
    std::string refreshToken;
    if (grantType == "authorization_code") {
        std::optional<base::Json> code = takeJson(cache, kCodeSpace, request().get("code"));
        if (!code || code->get("clientId", "") != clientId)
            return refuse(400, "invalid_grant");
        if (std::optional<std::string> redirect = request().find("redirect_uri");
            redirect && *redirect != code->get("redirectUri", ""))
            return refuse(400, "invalid_grant");
        grant = TokenGrant::fromJson(*code);
        if (!grant.accountId.empty() && !accounts.findById(grant.accountId))
            return refuse(400, "invalid_grant");
        if (code->get("accessType", "") == "offline")
            refreshToken = createRefreshToken(db, grant);
    } else if (grantType == "refresh_token") {
        std::optional<TokenGrant> found =
            findRefreshToken(db, accounts, request().get("refresh_token"));
        if (!found || found->clientId != clientId)
            return refuse(400, "invalid_grant");
        grant = *found;
        refreshToken = request().get("refresh_token");
    } else if (grantType.empty()) {
        return refuse(400, "invalid_request");
    } else {
        return refuse(400, "unsupported_grant_type");
    }

    auto [token, lifetime] = createAccessToken(cache, grant);
    base::Json body = base::JsonObject{{"access_token", token},
                                       {"token_type", "Bearer"},
                                       {"expires_in", lifetime},
                                       {"scope", grant.scope}};
    if (!refreshToken.empty())
        body["refresh_token"] = refreshToken;
    answer(200, body);
}

base::Json CreateApplicationServiceHandler::process()
{
    const std::string owner = grant->user;
    std::string email;
    if (std::optional<License> role = service<Accounts>().roleRecord(owner))
        email = role->email.value_or("");
    auto [id, secret] =
        createApplication(service<store::Database>(), request().get("applicationName"),
                          request().get("description"), request().get("icon"), owner, email,
                          request().get("redirectUrl"), "", "", request().get("scope"));
    return base::JsonObject{{"client_id", id}, {"client_secret", secret}};
}

base::Json DescribeSystemHandler::proc()
{
    const base::Config& settings = config();
    auto at = [&](std::string_view path) { return web::getRedirectUri(settings, request(), path); };
    return base::JsonObject{
        {"registerUrl", at("createApplication")},
        {"register_client_id", settings.text("register.clientId", "")},
        {"register_client_secret", settings.text("register.clientSecret", "")},
        {"authUrl", at("auth")},
        {"signonUrl", at("authorize")},
        {"registerScope", "register"},
        {"labelScope", "label"},
        {"labelUrl", at("tag")},
        {"eslPollUrl", at("eslJobList")},
        {"updateUrl", at("updjobservice")},
        {"longpollUrl", settings.text("templates.globals.scriptParms.longpollUrl", "")},
        {"getJobUrl", at("")}};
}

} // namespace dravo::auth
