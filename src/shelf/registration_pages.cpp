#include "shelf/registration_pages.h"

#include "auth/oauth2_client.h"
#include "auth/web_forms.h"
#include "base/config.h"
#include "base/crypto.h"
#include "base/log.h"
#include "records/shelf_labels.h"
#include "shelf/secret_box.h"
#include "shelf/station_credentials.h"
#include "store/memory_cache.h"
#include "store/model.h"
#include "web/redirect_uri.h"

namespace dravo::shelf {

namespace {

base::Logger& log()
{
    return base::logger("esl");
}

constexpr std::string_view stateSpace = "stationRegistration";
constexpr std::chrono::seconds stateLifetime{3600};
constexpr std::chrono::seconds stationTimeout{30};
// A station answers with a short JSON object. The description's address comes from the user,
// so whoever serves it must not be able to fill the memory.
constexpr std::size_t maxStationAnswer = std::size_t{1} << 20;

store::CacheSpace states(store::MemoryCache& cache)
{
    return store::CacheSpace(cache, std::string(stateSpace));
}

/// The member `key` of the station description or the registration state; a step that needs
/// it cannot go on without it.
std::string member(const base::Json& object, std::string_view key)
{
    const base::Json* v = object.find(key);
    if (!v || !v->isText())
        throw web::HttpError(502, "The station's answer has no " + std::string(key));
    return v->text();
}

base::Json takeState(store::MemoryCache& cache, const std::string& state)
{
    std::optional<base::Json> entry = state.empty() ? std::nullopt : states(cache).json(state);
    if (!entry || !entry->isObject())
        throw web::HttpError(400,
                             "This registration is unknown or has expired; please start again");
    return *entry;
}

std::string newState(store::MemoryCache& cache, const base::Json& value)
{
    std::string state = base::uuid4();
    states(cache).set(state, value, stateLifetime);
    return state;
}

net::HttpClientRequest stationRequest(std::string url)
{
    net::HttpClientRequest call;
    call.url = std::move(url);
    call.timeout = stationTimeout;
    call.maxBodyBytes = maxStationAnswer;
    call.followRedirects = true;
    call.headers.set("Accept", "application/json");
    return call;
}

base::Json jsonBody(const net::HttpClientResponse& answer, std::string_view what)
{
    try {
        base::Json body = base::parseJson(answer.body);
        if (body.isObject())
            return body;
    } catch (const base::Error&) {
    }
    log().warning("The station's {} is not a JSON object", what);
    throw web::HttpError(502, "The station's " + std::string(what) + " cannot be read");
}

} // namespace

std::string signOnAddress(const std::string& base,
                          const std::vector<std::pair<std::string, std::string>>& params)
{
    std::string query;
    for (const auto& [name, value] : params)
        query +=
            (query.empty() ? "" : "&") + auth::formEncode(name) + "=" + auth::formEncode(value);
    return base + (base.find('?') == std::string::npos ? "?" : "&") + query;
}

void AddStationHandler::get(const web::RouteArgs& args)
{
    begin(args);
    if (ensureLogin())
        response().redirect("/listStations#add-station");
}

void AddStationHandler::post(const web::RouteArgs& args)
{
    begin(args);
    if (!ensureLogin())
        return; // nothing is fetched for a visitor who is not signed in
    const std::string descriptionUrl = request().get("descriptionUrl");
    net::HttpClientResponse answer;
    try {
        answer = net::HttpClient::fetch(stationRequest(descriptionUrl));
    } catch (const base::Error& e) {
        log().warning("No station description: {}", e.what());
        throw web::HttpError(502, "The station's description cannot be read");
    }
    if (answer.status != 200) {
        log().info("The station description answered {}", answer.status);
        response().redirect("/listStations");
        return;
    }
    const base::Json description = jsonBody(answer, "description");
    const std::string signonUrl = member(description, "signonUrl");
    const std::string clientId = member(description, "register_client_id");
    const std::string scope = member(description, "registerScope");

    base::Json state = base::JsonObject{{"name", request().get("name")},
                                        {"description", request().get("description")},
                                        {"descriptionUrl", descriptionUrl},
                                        {"systemDescription", description},
                                        {"user", *userId}};
    const std::string key = newState(service<store::MemoryCache>(), state);
    response().redirect(signOnAddress(
        signonUrl,
        {{"client_id", clientId},
         {"scope", scope},
         {"redirect_uri", web::getRedirectUri(config(), request(), "registerAuthorized")},
         {"state", key},
         {"response_type", "code"}}));
}

void RegisterAuthorizedHandler::get(const web::RouteArgs& args)
{
    begin(args);
    store::MemoryCache& cache = service<store::MemoryCache>();
    const std::string firstKey = request().get("state");
    base::Json state = takeState(cache, firstKey);
    const base::Json& description = state.at("systemDescription");

    auth::OAuth2Settings settings;
    settings.clientId = member(description, "register_client_id");
    settings.clientSecret = member(description, "register_client_secret");
    settings.authUrl = member(description, "authUrl");
    settings.code = request().get("code");
    const std::string registerUrl = member(description, "registerUrl");
    const std::string signonUrl = member(description, "signonUrl");
    const std::string labelScope = member(description, "labelScope");
    const std::string back = web::getRedirectUri(config(), request(), "applicationAuthorized");

    net::HttpClientRequest call = stationRequest(signOnAddress(
        registerUrl,
        {{"applicationName", "QLX Kelvora"},
         {"description", "Link"},
         {"redirectUrl", back},
         {"output", "json"},
         {"icon", web::getRedirectUri(config(), request(), "static/images/dravo.png")}}));
    call.followRedirects = false; // the token goes to this address only
    net::HttpClientResponse answer;
    try {
        auth::OAuth2 token(settings);
        token.authorize(call);
        answer = net::HttpClient::fetch(call);
    } catch (const base::Error& e) {
        log().warning("The station gave no registration token: {}", e.what());
        throw web::HttpError(502, "The station refused the sign-on");
    }
    if (answer.status != 200) {
        log().warning("The station refused the client registration with {}", answer.status);
        throw web::HttpError(502, "The station refused the registration");
    }
    const base::Json client = jsonBody(answer, "registration answer");
    state["client_id"] = member(client, "client_id");
    state["client_secret"] = service<SecretBox>().seal(member(client, "client_secret"));
    state["redirectUri"] = back;
    state["firstState"] = firstKey;
    const std::string key = newState(cache, state);
    response().redirect(signOnAddress(signonUrl, {{"state", key},
                                                  {"client_id", state["client_id"].text()},
                                                  {"redirect_uri", back},
                                                  {"scope", labelScope},
                                                  {"response_type", "code"},
                                                  {"access_type", "offline"}}));
}

bool ApplicationAuthorizedHandler::prepare()
{
    if (!UserRequestHandler::prepare())
        return false;
    store::MemoryCache& cache = service<store::MemoryCache>();
    const std::string key = request().get("state");
    const base::Json state = takeState(cache, key);
    if (state.get("user", "") != *userId)
        throw web::HttpError(403, "This registration was begun by another user");
    const base::Json& description = state.at("systemDescription");
    if (!state.contains("client_id"))
        throw web::HttpError(400, "This registration has not reached its last step");

    const SecretBox& box = service<SecretBox>();
    auth::OAuth2Settings settings;
    settings.authUrl = member(description, "authUrl");
    settings.clientId = member(state, "client_id");
    settings.clientSecret = box.open(member(state, "client_secret"));
    settings.code = request().get("code");
    settings.redirectUri = member(state, "redirectUri");
    const std::string labelUrl = member(description, "labelUrl");

    auth::OAuth2 token(settings);
    std::optional<std::string> access;
    try {
        access = token.getAccessToken();
    } catch (const base::Error& e) {
        log().warning("The station's token exchange failed: {}", e.what());
        throw web::HttpError(502, "The station refused the sign-on");
    }
    std::optional<std::string> refresh = token.refreshToken();
    if (!access || access->empty() || !refresh) {
        log().warning("The station gave no refresh token; the station is not stored");
        throw web::HttpError(502, "The station refused the sign-on");
    }

    records::Station station;
    station.id = base::uuid4();
    station.key_name = station.id;
    station.name = state.get("name", "");
    station.description = state.get("description", "");
    station.descriptionUrl = state.get("descriptionUrl", "");
    station.clientId = settings.clientId;
    station.clientSecret = settings.clientSecret;
    station.refreshToken = *refresh;
    station.owner = *userId;
    station.user = *userId;
    station.authUrl = settings.authUrl;
    station.labelUrl = labelUrl;
    sealCredentials(box, station);
    store::put(service<store::Database>(), station);

    states(cache).remove(key);
    states(cache).remove(state.get("firstState", ""));
    response().redirect("/listStations");
    return false;
}

} // namespace dravo::shelf
