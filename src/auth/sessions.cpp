#include "auth/sessions.h"

#include "base/crypto.h"
#include "store/memory_cache.h"
#include "web/request.h"
#include "web/response.h"

#include <chrono>

namespace dravo::auth {

namespace {

constexpr const char* kSpace = "session";
constexpr std::chrono::seconds kLifetime{24 * 3600};

/// Session ids are 32 hexadecimal digits; anything else is never looked up.
bool plausibleId(const std::string& id)
{
    if (id.size() != 32)
        return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

base::Json SessionData::toJson() const
{
    return base::JsonObject{{"userId", userId},
                            {"email", email},
                            {"name", name},
                            {"partner", partner},
                            {"localAccount", localAccount},
                            {"accountId", accountId},
                            {"accessToken", accessToken}};
}

SessionData SessionData::fromJson(const base::Json& value)
{
    SessionData data;
    data.userId = value.get("userId", "");
    data.email = value.get("email", "");
    data.name = value.get("name", "");
    data.partner = value.get("partner", "");
    data.localAccount = value.get("localAccount", false);
    data.accountId = value.get("accountId", "");
    data.accessToken = value.get("accessToken", "");
    return data;
}

void Sessions::start(const web::Request& request, web::Response& response, const SessionData& data)
{
    std::string id = base::randomHex(16);
    cache_.set(kSpace, id, data.toJson(), kLifetime);
    web::CookieOptions options;
    options.secure = request.scheme() == "https";
    response.setCookie(kCookie, id, options);
}

std::optional<SessionData> Sessions::find(const web::Request& request) const
{
    std::optional<std::string> id = request.cookie(kCookie);
    if (!id || !plausibleId(*id))
        return std::nullopt;
    std::optional<store::CacheValue> value = cache_.get(kSpace, *id);
    if (!value || !std::holds_alternative<base::Json>(*value))
        return std::nullopt;
    return SessionData::fromJson(std::get<base::Json>(*value));
}

void Sessions::end(const web::Request& request, web::Response& response)
{
    if (std::optional<std::string> id = request.cookie(kCookie); id && plausibleId(*id))
        cache_.remove(kSpace, *id);
    response.clearCookie(kCookie);
}

} // namespace dravo::auth
