/*
 * Signs in local accounts by an authorisation-code exchange. The sign-on page checks client and
 * return address, then completes from the remembered cookie or saves the request in the memory
 * cache under a fresh sessionId, which the credential step reads back once the password is right.
 * Both ways end in loginSuccess, which stores a code with the user's name and e-mail, sets the
 * cookie and redirects; the token endpoint trades that code for claims. A return address must pass
 * acceptsClient before it is saved or redirected to.
 */
#include "auth/signon_handlers.h"

#include "auth/accounts.h"
#include "auth/pam_logon.h"
#include "auth/web_forms.h"
#include "base/config.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "store/memory_cache.h"
#include "web/absolute_url.h"
#include "web/redirect_uri.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace dravo::auth {

namespace {

constexpr std::chrono::seconds kRecordLifetime{615};

base::Logger& log()
{
    return base::logger("signon");
}

store::MemoryCache& cacheOf(const web::Services& services)
{
    return services.get<store::MemoryCache>();
}

std::optional<base::Json> readRecord(store::MemoryCache& cache, const std::string& key)
{
    if (key.empty())
        return std::nullopt;
    std::optional<store::CacheValue> value = cache.get(kSignonSpace, key, kSignonVersion);
    if (!value || !std::holds_alternative<std::string>(*value))
        return std::nullopt;
    return base::parseJson(std::get<std::string>(*value));
}

void writeRecord(store::MemoryCache& cache, const std::string& key, const base::Json& value)
{
    cache.set(kSignonSpace, key, base::toJson(value), kRecordLifetime, kSignonVersion);
}

/// Sets the QLX_SIGNON header, replacing an earlier one and keeping every other cookie.
void setSignonCookie(web::Response& response, const std::string& line)
{
    net::HttpHeaders& headers = response.headers();
    std::vector<std::string> kept;
    // The "=" belongs to the test: a cookie whose name merely begins alike, such as
    // "QLX_SIGNON2=a", is kept.
    for (std::string_view value : headers.all("Set-Cookie"))
        if (!value.starts_with(std::string(kSignonCookie) + "="))
            kept.emplace_back(value);
    headers.remove("Set-Cookie");
    for (std::string& value : kept)
        headers.add("Set-Cookie", std::move(value));
    headers.add("Set-Cookie", line);
}

std::string formPair(std::string_view name, std::string_view value)
{
    return std::string(name) + "=" + formEncode(value);
}

} // namespace

std::string signonCookieValue(const base::Config& config, const LocalUser& account)
{
    const std::string id = account.id.value_or(account.key_name.value_or(""));
    // The generation goes into the digest but not into the readable part. An account "abc" at
    // generation 0 signs "abc"; at generation 3 it signs "abc:3", and the cookie is "abc." with 32
    // hexadecimal digits in both cases. Advancing the generation thus voids the cookies handed out
    // before.
    std::string covered = id;
    if (const std::int64_t generation = account.signonGeneration.value_or(0); generation != 0)
        covered += ":" + std::to_string(generation);
    return id + "." +
           base::toHex(base::hmacMd5(config.text("openIdConnectProvider.credentialKey"), covered));
}

std::optional<LocalUser> rememberedAccount(const base::Config& config, const Accounts& accounts,
                                           const web::Request& request)
{
    std::optional<std::string> cookie = request.cookie(kSignonCookie);
    if (!cookie || cookie->empty())
        return std::nullopt;
    std::size_t point = cookie->find('.');
    if (point == std::string::npos)
        throw base::ValueError("the remembered sign-on has no digest");
    const std::string accountId = cookie->substr(0, point);
    std::optional<LocalUser> account = accounts.findById(accountId);
    if (!account)
        return std::nullopt;
    // Pieces after a second "." are not part of the value.
    const std::string given = cookie->substr(0, cookie->find('.', point + 1));
    // The expected value is built again from the account as it is now, so a digest made under an
    // earlier generation or another key no longer matches. For "abc.12ef.x" the text compared is
    // "abc.12ef".
    if (!base::constantTimeEqual(signonCookieValue(config, *account), given))
        return std::nullopt;
    return account;
}

namespace {

/// A return address taken apart for comparison (host names without regard to case, a missing
/// port the scheme's own): an http(s) address without a user part, a fragment or a backslash in
/// its authority, any of which would let the text and the browser name two places.
struct ReturnAddress {
    std::string scheme;
    web::HostPort authority;
    std::string path, query;
    bool operator==(const ReturnAddress&) const = default;
};

std::optional<ReturnAddress> parseReturnAddress(std::string_view text)
{
    const std::size_t authorityAt = text.find("://");
    if (authorityAt == std::string_view::npos ||
        text.substr(0, text.find_first_of("/?#", authorityAt + 3)).find('\\') !=
            std::string_view::npos)
        return std::nullopt;
    std::optional<web::UrlParts> parts = web::splitUrl(text);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->userInfo ||
        parts->fragment)
        return std::nullopt;
    return ReturnAddress{std::move(parts->scheme), std::move(parts->authority),
                         std::move(parts->path), std::move(parts->query)};
}

/// The address that a registered entry stands for. Entries of older configurations were
/// patterns: one anchored "^...$" around a plain address with escaped dots still names that
/// address; any other pattern names none.
std::optional<std::string> registeredAddress(std::string_view entry)
{
    if (!entry.starts_with('^'))
        return std::string(entry);
    if (!entry.ends_with('$') || entry.size() < 2)
        return std::nullopt;
    entry = entry.substr(1, entry.size() - 2);
    std::string literal;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        const char c = entry[i];
        if (c == '\\' && i + 1 < entry.size() &&
            std::string_view("./-:?+*()[]{}|^$").find(entry[i + 1]) != std::string_view::npos)
            literal += entry[++i];
        else if (std::string_view("\\.*+?()[]{}|^$").find(c) != std::string_view::npos)
            return std::nullopt;
        else
            literal += c;
    }
    return literal;
}

/// Whether `client` is one of this server's own: the client of a sign-in partner that this
/// server serves itself, whose `auth` is a path here.
bool isOwnClient(const base::Config& config, const std::string& client)
{
    if (const base::Json* partners = config.find("openIdConnect.connectPartners"))
        for (const auto& [name, entry] : partners->members())
            if (entry.isObject() && entry.get("client_id", "") == client &&
                entry.get("auth", "").starts_with('/'))
                return true;
    return false;
}

} // namespace

bool acceptsClient(const base::Config& config, const web::Request& request,
                   const std::string& client, const std::string& redirectUri)
{
    const base::Json& clients = config.at("openIdConnectProvider.clients");
    const base::Json* entry = clients.find(client);
    if (!entry) {
        log().info("Illegal clientId {} for login", client);
        return false;
    }
    const std::optional<ReturnAddress> given = parseReturnAddress(redirectUri);
    if (!given) {
        log().info("The return address {} of client {} is no http(s) address", redirectUri, client);
        return false;
    }
    // For an own client the redirect_uri list of its entry is not consulted.
    if (isOwnClient(config, client)) {
        // The given address holds a value here, so an own address that cannot be parsed compares
        // unequal, instead of two empty results passing as the same.
        if (given == parseReturnAddress(web::getRedirectUri(config, request, "connectBack")))
            return true;
        log().info("The return address {} of client {} is not this server's own", redirectUri,
                   client);
        return false;
    }
    const base::Json* registered = entry->find("redirect_uri");
    if (!registered || !registered->isArray())
        return false;
    for (const base::Json& item : registered->items()) {
        if (!item.isText())
            continue;
        const std::optional<std::string> address = registeredAddress(item.text());
        const std::optional<ReturnAddress> parsed =
            address ? parseReturnAddress(*address) : std::nullopt;
        // A bad entry is skipped and the search goes on, so one old pattern does not shut out the
        // good addresses after it.
        if (!parsed) {
            log().warning("The return address {} of client {} is not an address and is "
                          "ignored: register each address whole, as \"https://host:port/path\"",
                          item.text(), client);
            continue;
        }
        if (parsed == given)
            return true;
    }
    log().info("The return address {} of client {} is not registered", redirectUri, client);
    return false;
}

SignonRequestHandler::SignonRequestHandler()
{
    templateName = "signon.html";
    cacheable = false;
}

bool SignonRequestHandler::prepare()
{
    BaseRequestHandler::prepare();
    std::string client = request().get("client_id");
    std::string redirectUri = request().get("redirect_uri");
    if (!acceptsClient(config(), request(), client, redirectUri))
        return false;
    std::string sessionId = base::uuid4();
    // loginSuccess redirects to this redirectUrl without another check, so it may be saved only
    // after acceptsClient has passed.
    base::Json session = base::JsonObject{
        {"state", request().get("state")}, {"redirectUrl", redirectUri}, {"clientId", client}};

    // The remembered sign-on is a shortcut: a cookie without a digest, or an error while the code
    // is issued, must not keep the user from the form.
    try {
        if (rememberedSignon(session))
            return false;
    } catch (const std::exception&) {
        log().exception("Signon Cookie");
    }
    // Reached without a cookie, with one that is no longer valid, or after an exception.
    // loginSuccess may have set a new cookie and a redirect before failing, so both are taken back
    // and the status returns to 200; otherwise the browser could leave instead of showing the
    // form.
    setSignonCookie(response(), kSignonCleared);
    response().headers().remove("Location");
    response().setStatus(200);

    writeRecord(cacheOf(services()), sessionId, session);
    template_values["sessionId"] = sessionId;
    template_values["errorUrl"] = linkable(request().get("error"));
    return true;
}

bool SignonRequestHandler::rememberedSignon(const base::Json& session)
{
    std::optional<LocalUser> account = rememberedAccount(config(), service<Accounts>(), request());
    if (!account)
        return false;
    // Completing from the cookie sets it anew, so its 8640000 seconds (100 days of 86400) start
    // again with each such visit.
    loginSuccess(session, *account);
    return true;
}

void SignonRequestHandler::loginSuccess(const base::Json& session, const LocalUser& account)
{
    std::string code = base::uuid4();
    std::string client = session.get("clientId", "");
    const base::Json& entry = config().at("openIdConnectProvider.clients").at(client);
    // The secret is copied from the client's entry so that the token endpoint can compare it
    // later. A missing name is stored as null, a missing e-mail as an empty text.
    base::Json record = base::JsonObject{
        {"client_id", client},
        {"client_secret", entry.at("client_secret")},
        {"userInfo",
         base::JsonObject{{"email", base::Json(account.email.value_or(""))},
                          {"name", account.name ? base::Json(*account.name) : base::Json()}}}};
    writeRecord(cacheOf(services()), code, record);
    const std::string email = account.email.value_or("");
    log().info("Sign on {} successful", email);
    base::logger("audit").info("Sign on {} successful", email);

    // Scripts never read it, no other site's post carries it, and over HTTPS it never travels
    // in the clear.
    std::string line = std::string(kSignonCookie) + "=" + signonCookieValue(config(), account) +
                       ";Max-Age=8640000;path=/;HttpOnly;SameSite=Lax;";
    // Browsers drop a Secure cookie that arrives over plain HTTP, so adding the attribute there
    // would lose the remembered sign-on.
    if (request().scheme() == "https")
        line += "Secure;";
    setSignonCookie(response(), line);
    // Encoding keeps the client's state in one piece: a state of "a&b" travels as "a%26b" and does
    // not start a new parameter.
    response().redirect(session.get("redirectUrl", "") + "?" +
                        formPair("state", session.get("state", "")) + "&" + formPair("code", code));
}

void Signon2RequestHandler::get(const web::RouteArgs& args)
{
    begin(args);
    checkCredentials();
}

void Signon2RequestHandler::post(const web::RouteArgs& args)
{
    if (request().find("sessionId")) {
        begin(args);
        checkCredentials();
    } else {
        SignonRequestHandler::post(args);
    }
}

void Signon2RequestHandler::refuse(std::string_view message)
{
    // The call names the base class because the inherited prepare would start a new sign-on: it
    // would test the client again and could save another request.
    BaseRequestHandler::prepare(); // the request's language, before the message is translated
    response().redirect("/login?continue=/&msg=" + formEncode(_(message)));
}

void Signon2RequestHandler::checkCredentials()
{
    const std::string email = request().get("email");
    const std::string password = request().get("password");
    const std::string hash = Accounts::hashPassword(config(), password);
    std::optional<LocalUser> account = service<Accounts>().findByEmail(email);
    if (!account) {
        log().info("User {} not found", email);
        return refuse();
    }
    const std::string stored = account->passwordHash.value_or("");
    // A stored password settles the matter: such an account never reaches the system logon. That
    // is for accounts with an empty hash, which are refused when the flag is off.
    if (!stored.empty()) {
        if (!base::constantTimeEqual(stored, hash)) {
            log().info("Invalid password for {}", email);
            return refuse();
        }
    } else if (config().flag("openIdConnectProvider.useWindowsLogon")) {
        try {
            LogonResult result =
                checkSystemLogon(email, config().text("openIdConnectProvider.windowsDomain"),
                                 password, config().text("openIdConnectProvider.pamConfigDir", ""));
            // Any result but Granted refuses, and so does an exception from the check; the reason
            // goes to the log while the browser gets the usual message.
            if (result != LogonResult::Granted) {
                log().info("Windows logon denied for {}", email);
                return refuse();
            }
        } catch (const std::exception&) {
            log().warning("Windows login not possible");
            return refuse();
        }
    } else {
        log().info("No password specified for {}", email);
        return refuse();
    }

    const std::string sessionId = request().get("sessionId");
    // Looked up only after the credentials have passed, so the different message below is not
    // shown to anyone who failed them.
    std::optional<base::Json> session = readRecord(cacheOf(services()), sessionId);
    if (!session) {
        // The credentials were right: the form has outlived its saved request, or never had one.
        log().info("Session info {} not found", maskSecret(sessionId));
        return refuse("The sign-in took too long or was started elsewhere. Please sign in again.");
    }
    // Client, state and return address come from the saved request; this method does not read them
    // from the current one.
    loginSuccess(*session, *account);
}

void SingleUserSignonHandler::get(const web::RouteArgs&)
{
    const base::Config& config = service<base::Config>();
    const std::string client = request().get("client_id");
    const std::string redirectUri = request().get("redirect_uri");
    // Only a partner of this server that names this route may use it: it asks for no
    // credential at all.
    bool partner = false;
    if (const base::Json* partners = config.find("openIdConnect.connectPartners"))
        for (const auto& [name, entry] : partners->members())
            if (entry.get("client_id", "") == client &&
                pathOf(entry.get("auth", "")) == "/singleUserSignon")
                partner = true;
    if (!partner) {
        log().info("Illegal clientId {} for login", client);
        return;
    }
    if (!acceptsClient(config, request(), client, redirectUri))
        return;
    std::string code = base::uuid4();
    // This record has no client_secret, so UserInfoRequestHandler answers 406 to a code made here.
    writeRecord(
        cacheOf(services()), code,
        base::JsonObject{{"client_id", client},
                         {"userInfo", base::JsonObject{{"email", "User"}, {"name", "User"}}}});
    response().redirect(redirectUri + "?" + formPair("state", request().get("state")) + "&" +
                        formPair("code", code));
}

void UserInfoRequestHandler::post(const web::RouteArgs&)
{
    const base::Config& config = service<base::Config>();
    const std::string code = request().get("code");
    const std::string secret = request().get("client_secret");
    const std::string client = request().get("client_id");
    std::optional<base::Json> record = readRecord(cacheOf(services()), code);
    if (!record) {
        log().info("Unknown code for userInfo from {}", client);
        return emptyAnswer(response(), 406);
    }
    // The code counts only for the client it was issued to. Saved requests lie in the same
    // namespace but hold "clientId", not "client_id", and no secret, so a sessionId sent as a code
    // is refused here or by the secret test.
    if (record->get("client_id", "") != client) {
        log().info("Invalid clientId {} for userInfo", client);
        return emptyAnswer(response(), 406);
    }
    const base::Json* issued = record->find("client_secret");
    const std::string& expected = config.text("openIdConnectProvider.clientSecret");
    // Two secrets must equal the configured one: the one copied into the record when the code was
    // issued, and the one the caller sends. A client whose own entry has a different client_secret
    // is therefore refused even if it sends the configured one.
    if (!issued || !issued->isText() || !base::constantTimeEqual(issued->text(), expected) ||
        !base::constantTimeEqual(secret, expected)) {
        log().info("Invalid clientSecret for {} getUserInfo", client);
        return emptyAnswer(response(), 406);
    }
    const base::Json& info = record->at("userInfo");
    base::Json claims =
        base::JsonObject{{"aud", client}, {"name", info.at("name")}, {"email", info.at("email")}};
    // The claims stand after the first ".", where a JWT has its payload, and "x" only fills the
    // header's place. The access token is a fresh UUID that is not stored here.
    base::Json answer =
        base::JsonObject{{"access_token", base::uuid4()},
                         {"id_token", "x." + base::base64Encode(base::toJson(claims))}};
    response().write(base::toJson(answer));
}

} // namespace dravo::auth
