#pragma once

#include "web/base_request_handler.h"
#include "web/user_request_handler.h"

namespace dravo::shelf {

/// Registration of a base station, in three requests around two sign-ons at the station.
/// Each step keeps what it learned under a fresh random state value in the memory cache for an
/// hour; the state names the user who began, and only that user may finish. The station's
/// client secret waits there sealed. Nothing reaches the record store before the last step.

/// POST "/addStation" (`descriptionUrl`, `name`, `description`): reads the station's
/// description and sends the browser to the station's sign-on for the registration scope.
/// A visitor who is not signed in is sent to sign in, and nothing is fetched; he comes back
/// to this address by GET, which leads to the station list and its form.
class AddStationHandler : public web::UserRequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
    void post(const web::RouteArgs& args) override;
};

/// GET "/registerAuthorized" (`state`, `code`): exchanges the code, registers this server as a
/// client of the station and sends the browser to the sign-on again, for the label scope with
/// offline access. A refused exchange or registration answers 502.
class RegisterAuthorizedHandler : public web::BaseRequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
};

/// GET "/applicationAuthorized" (`state`, `code`), signed in as the user who began: exchanges
/// the code for a refresh token and stores the station, then shows "/listStations". Another
/// user is answered 403; an exchange without refresh token 502, and nothing is stored.
class ApplicationAuthorizedHandler : public web::UserRequestHandler {
protected:
    bool prepare() override;
};

/// `base` followed by the form-encoded `params` in their order, after "?" or, when `base`
/// has a query already, after "&".
std::string signOnAddress(const std::string& base,
                          const std::vector<std::pair<std::string, std::string>>& params);

} // namespace dravo::shelf
