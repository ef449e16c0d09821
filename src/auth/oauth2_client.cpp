/*
 * Holds one access token and its expiry behind a mutex and puts the token on outgoing requests.
 * `fetch` calls `authorize`, which calls `getAccessToken`, which takes the lock and lets
 * `tokenLocked` return the held token or exchange a refresh token or code for a new one. A 403
 * drops the held token, so that the same path obtains a fresh one for a single retry.
 */
#include "auth/oauth2_client.h"

#include "auth/web_forms.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"

#include <chrono>

namespace dravo::auth {

namespace {

base::Logger& log()
{
    return base::logger("oauth2");
}

std::string pair(std::string_view name, std::string_view value)
{
    // Only the value is encoded; the name goes out as written.
    return std::string(name) + "=" + formEncode(value);
}

} // namespace

OAuth2::OAuth2(OAuth2Settings settings) : settings_(std::move(settings))
{
    // A token given in the settings comes without an expiry, so it is used until a 403 drops it.
    if (!settings_.accessToken.empty())
        accessToken_ = settings_.accessToken;
}

std::optional<std::string> OAuth2::getAccessToken()
{
    std::lock_guard lock(mutex_);
    // The lock stays held during the exchange. Other threads wait for it and then find the new
    // token instead of each asking for one.
    return tokenLocked();
}

std::optional<std::string> OAuth2::tokenLocked()
{
    // Taken before the exchange, so the expiry errs on the early side: at 1000 with a lifetime of
    // 3600 it is 4600, even if the answer takes five seconds.
    const double now = base::DateTime::now().unixSeconds();
    if (accessToken_) {
        if (!expires_ || now < *expires_)
            return accessToken_;
        accessToken_.reset();
    }
    if (settings_.clientId.empty() || settings_.clientSecret.empty() || settings_.authUrl.empty()) {
        // Without the means for an exchange the token is the empty text, which `authorize` refuses
        // to send.
        accessToken_ = "";
        return accessToken_;
    }
    net::HttpClientRequest call;
    call.method = "POST";
    call.url = settings_.authUrl;
    call.timeout = std::chrono::seconds(60);
    // A token answer is a short JSON object; the endpoint may be a station's that a user named.
    call.maxBodyBytes = std::size_t{1} << 20;
    call.headers.set("Content-Type", "application/x-www-form-urlencoded");
    call.headers.set("Accept", "application/json");
    call.body = pair("client_id", settings_.clientId) + "&" +
                pair("client_secret", settings_.clientSecret) + "&";
    // Once an answer has brought a refresh token, later renewals take this branch and the code is
    // not sent again.
    if (!settings_.refreshToken.empty()) {
        call.body += pair("refresh_token", settings_.refreshToken) + "&grant_type=refresh_token";
    } else {
        call.body += pair("code", settings_.code);
        if (!settings_.redirectUri.empty())
            call.body += "&" + pair("redirect_uri", settings_.redirectUri);
        call.body += "&grant_type=authorization_code";
    }
    net::HttpClientResponse answer = net::HttpClient::fetch(call);
    if (answer.status != 200) {
        log().info("The token endpoint answered {}", answer.status);
        // No token is held at this point, so the caller gets nothing.
        return accessToken_;
    }
    const base::Json tokens = base::parseJson(answer.body);
    const base::Json* token = tokens.find("access_token");
    const base::Json* lifetime = tokens.find("expires_in");
    // Both values are checked before either is stored, so a token is not kept with the expiry of
    // another.
    if (!token || !token->isText() || !lifetime || !lifetime->isNumber())
        throw base::ValueError("the token answer lacks access_token or expires_in");
    accessToken_ = token->text();
    expires_ = now + lifetime->asReal();
    // An answer may leave the refresh token out; the held one then stays in use.
    if (const base::Json* refresh = tokens.find("refresh_token"); refresh && refresh->isText())
        settings_.refreshToken = refresh->text();
    return accessToken_;
}

std::optional<std::string> OAuth2::refreshToken() const
{
    std::lock_guard lock(mutex_);
    if (settings_.refreshToken.empty())
        return std::nullopt;
    return settings_.refreshToken;
}

void OAuth2::authorize(net::HttpClientRequest& request)
{
    std::optional<std::string> token = getAccessToken();
    if (!token || token->empty())
        throw base::Error("no access token for " + pathOf(request.url));
    if (!settings_.paramName.empty()) {
        // A URL ending in "?x=1" gets "&" before the parameter, one without a query gets "?".
        request.url += (request.url.find('?') == std::string::npos ? "?" : "&") +
                       pair(settings_.paramName, *token);
    } else {
        request.headers.set(settings_.headerName, settings_.headerPrefix + *token);
    }
}

net::HttpClientResponse OAuth2::fetch(net::HttpClientRequest request)
{
    // The token goes into a copy. The retry starts from the request as given, so its URL does not
    // carry two tokens when a query parameter is used.
    net::HttpClientRequest first = request;
    authorize(first);
    net::HttpClientResponse answer = net::HttpClient::fetch(first);
    bool renewable;
    {
        std::lock_guard lock(mutex_);
        // Read under the lock because an exchange on another thread may replace the refresh token.
        // Without all four values a renewal is not tried and the 403 goes back to the caller.
        renewable = !settings_.authUrl.empty() && !settings_.clientId.empty() &&
                    !settings_.clientSecret.empty() && !settings_.refreshToken.empty();
        if (answer.status == 403 && renewable)
            accessToken_.reset();
    }
    if (answer.status != 403 || !renewable)
        return answer;
    // Throws if no new token can be had. The second answer is returned whatever its status, so a
    // request is sent at most twice.
    authorize(request);
    return net::HttpClient::fetch(request);
}

} // namespace dravo::auth
