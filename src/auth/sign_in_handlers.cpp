#include "auth/sign_in_handlers.h"

#include "auth/accounts.h"
#include "auth/records.h"
#include "auth/sign_in.h"
#include "auth/signon_handlers.h"
#include "auth/web_forms.h"
#include "base/config.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "net/http_client.h"
#include "store/memory_cache.h"
#include "store/model.h"
#include "web/redirect_uri.h"

#include <chrono>
#include <set>

namespace dravo::auth {

namespace {

constexpr const char* kStateSpace = "connect";
constexpr const char* kStateCookie = "QLX_STATE";
constexpr std::chrono::seconds kStateLifetime{615};

base::Logger& log()
{
    return base::logger("connect");
}

const base::Json& partners(const base::Config& config)
{
    return config.at("openIdConnect.connectPartners");
}

std::string partnerName(const std::string& id, const base::Json& entry)
{
    std::string name = entry.get("name", "");
    return name.empty() ? id : name;
}

bool isSingleUserPartner(const base::Json& partner)
{
    return pathOf(partner.get("auth", "")) == "/singleUserSignon";
}

/// Where to go after the sign-in: `continue` when it leads to this site, else "/".
std::string continuation(const std::string& requested, const std::string& site)
{
    return !requested.empty() && isOnSite(requested, site) ? requested : "/";
}

} // namespace

LoginHandler::LoginHandler()
{
    templateName = "login.html";
    cacheable = false;
}

bool LoginHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    const std::string next = continuation(request().get("continue"), siteAddress());
    const std::string message = request().get("msg");
    base::Json links = base::Json::array();
    std::string only;
    for (const auto& [id, entry] : partners(config()).members()) {
        std::string url = "/connect?partner=" + formEncode(id) + "&continue=" + formEncode(next);
        if (const std::optional<std::string> error = request().find("error"))
            url += "&error=" + formEncode(*error);
        links.push(base::JsonObject{{"id", id}, {"name", partnerName(id, entry)}, {"url", url}});
        only = url;
    }
    if (links.size() == 1 && message.empty() && !currentUser()) {
        response().redirect(only);
        return false;
    }
    template_values["partners"] = std::move(links);
    template_values["msg"] = message;
    template_values["continueUrl"] = next;
    return true;
}

void OpenIDConnectLoginHandler::get(const web::RouteArgs& args)
{
    begin(args);
    BaseRequestHandler::prepare();
    const std::string id = request().get("partner");
    const base::Json* partner = partners(config()).find(id);
    if (id.empty() || !partner || !partner->isObject()) {
        response().redirect("/login?msg=" + formEncode(_("This sign-in partner is not known.")));
        return;
    }
    const std::string site = siteAddress();
    const std::string state = base::randomHex(16);
    store::MemoryCache& cache = service<store::MemoryCache>();
    cache.set(kStateSpace, state,
              base::Json(base::JsonObject{
                  {"partner", id}, {"continue", continuation(request().get("continue"), site)}}),
              kStateLifetime);
    web::CookieOptions options;
    options.secure = request().scheme() == "https";
    options.maxAgeSeconds = kStateLifetime.count();
    response().setCookie(kStateCookie, state, options);

    std::string target = absoluteUrl(partner->get("auth", ""), site);
    target += target.find('?') == std::string::npos ? "?" : "&";
    target += "response_type=code&client_id=" + formEncode(partner->get("client_id", "")) +
              "&scope=" + formEncode(partner->get("scope", "openid email")) + "&redirect_uri=" +
              formEncode(web::getRedirectUri(config(), request(), "connectBack")) +
              "&state=" + formEncode(state);
    if (const std::optional<std::string> error = request().find("error"))
        target += "&error=" + formEncode(*error);
    response().redirect(target);
}

void OpenIDConnectBackHandler::fail(const std::string& message)
{
    response().redirect("/login?msg=" + formEncode(message));
}

void OpenIDConnectBackHandler::get(const web::RouteArgs& args)
{
    begin(args);
    BaseRequestHandler::prepare();
    response().clearCookie(kStateCookie);
    const std::string state = request().get("state");
    const std::optional<std::string> cookie = request().cookie(kStateCookie);
    store::MemoryCache& cache = service<store::MemoryCache>();
    std::optional<store::CacheValue> kept;
    if (!state.empty() && cookie && base::constantTimeEqual(*cookie, state))
        kept = cache.get(kStateSpace, state);
    // Removing decides: of two answers with one state, only the first goes on.
    if (!kept || !std::holds_alternative<base::Json>(*kept) || !cache.remove(kStateSpace, state)) {
        log().info("Sign-in answer without a matching state");
        return fail(_("The sign-in took too long or was started elsewhere. Please sign in again."));
    }
    const base::Json started = std::get<base::Json>(*kept);
    const std::string partnerId = started.get("partner", "");
    const base::Json* partner = partners(config()).find(partnerId);
    if (!partner || !partner->isObject())
        return fail(_("This sign-in partner is not known."));
    if (!request().get("error").empty() && request().get("code").empty()) {
        log().info("Sign-in partner {} refused", partnerId);
        return fail(_("The sign-in partner did not sign you in."));
    }

    const std::string code = request().get("code");
    std::optional<Identity> who;
    try {
        std::optional<store::CacheValue> own;
        if (!code.empty())
            own = cache.get(kSignonSpace, code, kSignonVersion);
        if (own && std::holds_alternative<std::string>(*own)) {
            // A code counts once.
            if (cache.remove(kSignonSpace, code, kSignonVersion))
                who = fromOwnCode(*partner, base::parseJson(std::get<std::string>(*own)));
        } else if (!code.empty()) {
            who = fromTokenEndpoint(*partner, code);
        }
    } catch (const std::exception&) {
        log().exception("Sign-in with {} failed", partnerId);
        who.reset();
    }
    if (!who || who->email.empty())
        return fail(_("The sign-in could not be completed. Please sign in again."));
    signIn(partnerId, *partner, *who, continuation(started.get("continue", "/"), siteAddress()));
}

std::optional<OpenIDConnectBackHandler::Identity>
OpenIDConnectBackHandler::fromOwnCode(const base::Json& partner, const base::Json& record)
{
    if (record.get("client_id", "") != partner.get("client_id", "")) {
        log().info("Code of client {} used for another partner", record.get("client_id", ""));
        return std::nullopt;
    }
    // Single-user codes carry no secret; only a partner of that route may take them.
    if (!record.contains("client_secret") && !isSingleUserPartner(partner)) {
        log().info("Code without a client secret refused");
        return std::nullopt;
    }
    const base::Json& info = record.at("userInfo");
    Identity who;
    who.email = info.get("email", "");
    who.name = info.get("name", "");
    if (who.name.empty())
        who.name = who.email;
    return who;
}

std::optional<OpenIDConnectBackHandler::Identity>
OpenIDConnectBackHandler::fromTokenEndpoint(const base::Json& partner, const std::string& code)
{
    const std::string clientId = partner.get("client_id", "");
    net::HttpClientRequest call;
    call.method = "POST";
    call.url = absoluteUrl(partner.get("token", ""), siteAddress());
    call.timeout = std::chrono::seconds(15);
    call.headers.set("User-Agent", "QLX DRAVO");
    call.headers.set("Content-Type", "application/x-www-form-urlencoded");
    call.headers.set("Accept", "application/json");
    call.body =
        "client_id=" + formEncode(clientId) +
        "&client_secret=" + formEncode(partner.get("client_secret", "")) +
        "&redirect_uri=" + formEncode(web::getRedirectUri(config(), request(), "connectBack")) +
        "&grant_type=authorization_code&code=" + formEncode(code);
    net::HttpClientResponse answer = net::HttpClient::fetch(call);
    if (answer.status != 200) {
        log().info("The token address of the partner answered {}", answer.status);
        return std::nullopt;
    }
    const base::Json tokens = base::parseJson(answer.body);
    const std::string idToken = tokens.get("id_token", "");
    std::vector<std::string> parts = base::split(idToken, '.');
    if (parts.size() < 2) {
        log().info("The partner's answer holds no ID token");
        return std::nullopt;
    }
    const base::Json claims = base::parseJson(base::base64Decode(parts[1]));
    const base::Json* aud = claims.find("aud");
    bool forUs = aud && aud->isText() && aud->text() == clientId;
    if (aud && aud->isArray())
        for (const base::Json& one : aud->items())
            forUs = forUs || (one.isText() && one.text() == clientId);
    if (!forUs) {
        log().info("ID token for another audience refused");
        return std::nullopt;
    }
    if (const base::Json* exp = claims.find("exp"); exp && !exp->isNull()) {
        if (!exp->isNumber() || exp->asReal() <= base::DateTime::now().unixSeconds()) {
            log().info("Expired ID token refused");
            return std::nullopt;
        }
    }
    Identity who;
    who.email = claims.get("email", "");
    who.name = claims.get("name", "");
    if (who.name.empty())
        who.name = who.email;
    who.accessToken = tokens.get("access_token", "");
    return who;
}

void OpenIDConnectBackHandler::signIn(const std::string& partnerId, const base::Json& partner,
                                      const Identity& who, const std::string& continueTo)
{
    SignIn& signIn = service<SignIn>();
    Accounts& accounts = signIn.accounts();
    store::Database& db = accounts.database();
    SessionData session;
    session.partner = partnerId;
    session.email = who.email;
    session.name = who.name;
    session.accessToken = who.accessToken;
    session.localAccount = partnerId == accounts.localPartner();
    session.userId = accounts.userIdFor(partnerId, who.email);
    if (session.localAccount) {
        std::optional<LocalUser> account = accounts.findByEmail(who.email);
        if (!account)
            return fail(_("The sign-in could not be completed. Please sign in again."));
        session.accountId = account->key_name.value_or("");
    }
    if (!session.localAccount && !isSingleUserPartner(partner) &&
        !accounts.roleRecord(session.userId)) {
        // Without a role record the role test would let a newcomer pass as administrator.
        License role;
        role.key_name = session.userId;
        role.id = session.userId;
        role.email = who.email;
        role.edition = "User";
        store::put(db, role);
    }

    std::optional<User> user = store::getByKeyName<User>(db, session.userId);
    if (!user) {
        user.emplace();
        user->key_name = session.userId;
        user->id = session.userId;
        user->email = who.email;
        user->loginCount = 1;
        store::put(db, *user);
    } else if (base::DateTime::now() - user->lastLogin.value_or(base::DateTime()) >=
               std::chrono::hours(24)) {
        user->loginCount = user->loginCount.value_or(0) + 1;
        user->email = who.email;
        store::put(db, *user);
    }

    signIn.sessions().start(request(), response(), session);
    base::logger("audit").info("Sign in through {} successful", partnerId);
    response().redirect(continueTo);
}

void LogoutHandler::forgetRememberedSignons(SignIn& signIn)
{
    // A copy of the cookie in another browser must not sign in after this: the accounts of the
    // session and of the cookie advance their sign-on generation.
    std::set<std::string> accountIds;
    if (std::optional<SessionData> session = signIn.session(request());
        session && session->localAccount)
        accountIds.insert(session->accountId);
    try {
        if (std::optional<LocalUser> account =
                rememberedAccount(config(), signIn.accounts(), request()))
            accountIds.insert(account->key_name.value_or(""));
    } catch (const base::ValueError&) {
        // A value without a digest remembers nobody.
    }
    for (const std::string& id : accountIds)
        signIn.accounts().forgetSignons(id);
}

void LogoutHandler::get(const web::RouteArgs& args)
{
    begin(args);
    SignIn& signIn = service<SignIn>();
    forgetRememberedSignons(signIn);
    signIn.sessions().end(request(), response());
    response().headers().add("Set-Cookie", kSignonCleared);
    response().redirect("/");
}

} // namespace dravo::auth
