/*
 * Plays the far end of a base-station registration on a local HTTP server, so tests can go through
 * both sign-ons and a tag query without hardware. Requests enter through serve, which logs the
 * path, picks a canned reply and passes token forms to token. The bearer checks chain the steps:
 * the access token from one step opens the next. One mutex guards the scripted tag answer and both
 * logs; the two public switches have no lock, so set them between requests.
 */
#pragma once

#include "base/json.h"
#include "base/text.h"
#include "net/test_server.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dravo::testing {

/// A shelf-label base station on loopback, as far as registration and tag queries need one:
/// its description, a token endpoint, the client registration and the tag service. It speaks
/// OAuth2 the way the real ones do: the sign-on codes "register-code" and "label-code" give
/// access tokens, the second also a refresh token, which later gives further access tokens.
class StandInStation {
public:
    /// What the tag service answers, after `delay`.
    struct TagAnswer {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};
    };

    // The handler captures this, so the object must stay where it was built; the mutex member
    // already rules out copying and moving.
    StandInStation()
        : server_([this](const std::shared_ptr<net::Exchange>& exchange) { serve(exchange); })
    {
    }

    std::string url(const std::string& path) const { return server_.url(path); }

    void answerTags(TagAnswer answer)
    {
        // A request that has already copied the old answer still sends it; the new one counts from
        // the next request on.
        std::lock_guard lock(mutex_);
        tags_ = std::move(answer);
    }
    void answerSignal(std::int64_t signal, std::int64_t battery = 80)
    {
        // The delay is left out and so falls back to zero, which also clears a delay set by an
        // earlier answerTags.
        answerTags(
            {200, "{\"status\": \"OK\", \"battery\": " + std::to_string(battery) +
                      ", \"signalStrength\": " + std::to_string(signal) +
                      ", \"xSize\": 200, \"ySize\": 96, \"levels\": 2, \"colors\": \"GRAY\"}"});
    }
    /// Status of the client registration; anything but 200 refuses it.
    int registrationStatus = 200;
    /// Whether the label sign-on hands out a refresh token.
    bool givesRefreshToken = true;
    static constexpr const char* clientSecret = "station-client-secret-7f3a";
    static constexpr const char* refreshToken = "station-refresh-token-91bc";

    /// The paths asked for, in order; the tag paths as sent, undecoded.
    std::vector<std::string> paths() const
    {
        // The copy is made under the lock, so the caller can walk it while later requests append
        // to the log.
        std::lock_guard lock(mutex_);
        return paths_;
    }
    std::vector<std::string> tokenForms() const
    {
        std::lock_guard lock(mutex_);
        return tokenForms_;
    }

    base::Json description() const
    {
        // serve has no branch for the sign-on address: tests read the redirect to it and supply
        // the code themselves.
        return base::JsonObject{{"signonUrl", url("/signon")},
                                {"register_client_id", "station-register"},
                                {"register_client_secret", "station-register-secret"},
                                {"registerScope", "register"},
                                {"authUrl", url("/token")},
                                {"registerUrl", url("/register")},
                                {"labelScope", "label"},
                                {"labelUrl", url("/tag")}};
    }

private:
    static net::HttpResponse answer(int status, std::string body = "")
    {
        net::HttpResponse r;
        r.status = status;
        r.headers.set("Content-Type", "application/json");
        r.body = std::move(body);
        return r;
    }

    net::HttpResponse token(const std::string& form)
    {
        // Looking up an absent field yields an empty string, so an incomplete form fails the
        // comparisons below and ends in the 400.
        std::map<std::string, std::string> fields;
        for (const std::string& pair : base::split(form, '&')) {
            const auto eq = pair.find('=');
            // A pair without "=" becomes a name with an empty value; the test on eq matters
            // because npos + 1 would wrap to 0 and return the whole pair.
            fields[base::percentDecode(pair.substr(0, eq), true)] =
                eq == std::string::npos ? "" : base::percentDecode(pair.substr(eq + 1), true);
        }
        // A refresh gives no new refresh token, so the client has to go on using the one it holds.
        if (fields["grant_type"] == "refresh_token" && fields["refresh_token"] == refreshToken &&
            fields["client_secret"] == clientSecret)
            return answer(200, R"({"access_token": "label-access", "expires_in": 3600})");
        if (fields["code"] == "register-code" &&
            fields["client_secret"] == "station-register-secret")
            return answer(200, R"({"access_token": "register-access", "expires_in": 3600})");
        // This secret is the one handed out by "/register", so a label code is worth nothing
        // before the client has registered.
        if (fields["code"] == "label-code" && fields["client_secret"] == clientSecret)
            return answer(
                200,
                givesRefreshToken
                    ? std::string(
                          R"({"access_token": "label-access", "expires_in": 3600, "refresh_token": ")") +
                          refreshToken + "\"}"
                    : R"({"access_token": "label-access", "expires_in": 3600})");
        return answer(400, R"({"error": "invalid_grant"})");
    }

    void serve(const std::shared_ptr<net::Exchange>& exchange)
    {
        const net::HttpRequest& request = exchange->request();
        const std::string path = request.target.substr(0, request.target.find('?'));
        const std::string bearer(request.headers.get("Authorization", ""));
        TagAnswer tag;
        {
            // The lock ends before any reply is sent, so a delayed tag answer does not hold up
            // answerTags or the log readers.
            std::lock_guard lock(mutex_);
            paths_.push_back(path);
            if (path == "/token")
                tokenForms_.push_back(request.body.str());
            tag = tags_;
        }
        if (path == "/describe")
            return exchange->respond(answer(200, base::toJson(description())));
        if (path == "/describe-padded") {
            base::Json padded = description();
            // 2 << 20 is 2,097,152 blanks: the body stays valid JSON but exceeds 2 MiB.
            padded["padding"] = std::string(std::size_t{2} << 20, ' ');
            return exchange->respond(answer(200, base::toJson(padded)));
        }
        if (path == "/token")
            return exchange->respond(token(request.body.str()));
        if (path == "/register") {
            if (bearer != "Bearer register-access")
                return exchange->respond(answer(403));
            if (registrationStatus != 200)
                return exchange->respond(answer(registrationStatus));
            return exchange->respond(
                answer(200, std::string(R"({"client_id": "dravo-at-station", "client_secret": ")") +
                                clientSecret + "\"}"));
        }
        if (path.starts_with("/tag/")) {
            if (bearer != "Bearer label-access")
                return exchange->respond(answer(403));
            std::this_thread::sleep_for(tag.delay);
            return exchange->respond(answer(tag.status, tag.body));
        }
        exchange->respond(answer(404));
    }

    mutable std::mutex mutex_;
    // Until a test scripts something, a tag query with the right token gets a 404.
    TagAnswer tags_{404, ""};
    std::vector<std::string> paths_;
    std::vector<std::string> tokenForms_;
    TestServer server_; // last: it goes first, before what its handler uses
};

} // namespace dravo::testing
