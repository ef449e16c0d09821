#pragma once

#include "store/value.h"
#include "web/user_request_handler.h"

#include <string>
#include <vector>

namespace dravo::shelf {

/// "/addBinding" (`tagId`, `address`): binds a tag to a label address for the signed-in user.
/// A tag that the user or one of his groups has bound already only gets the new address.
/// Otherwise every station of those owners is asked at once, and the strongest signal within
/// the search's time limit wins; the new binding is stored either way, "Found" through that
/// station or "Init" without one. Shows "binding.html", which says nothing of the outcome.
class AddBindingHandler : public web::UserRequestHandler {
public:
    AddBindingHandler()
    {
        templateName = "binding.html";
        cacheable = false;
    }

protected:
    bool prepare() override;

private:
    bool moveKnownTag(const std::vector<std::string>& owners, const std::string& tagId,
                      const std::string& address);
    void searchAndBind(const std::vector<std::string>& owners, const std::string& tagId,
                       const std::string& address);
};

/// "/unbind" (`id`): deletes a binding of the user's owners, then goes to "/listStations".
class UnbindHandler : public web::UserRequestHandler {
protected:
    bool prepare() override;
};

/// "/retry" (`id`): marks a binding of the user's owners "Reinit", then goes to
/// "/listProblems".
class RetryHandler : public web::UserRequestHandler {
protected:
    bool prepare() override;
};

/// One line of the problem list.
struct Problem {
    std::string id;
    std::string status;
    std::string tagId;
    std::string address;
};

/// "/listProblems": the bindings of the user's owners that were not found, have a battery
/// under 5 or a signal under 10, rule by rule ("eslproblem.html"). A binding that meets two
/// rules stands twice. The page gets `problems` (status, tag id, address) and, in the same
/// order, `problemIds` for the retry and unbind forms.
class ListProblemsHandler : public web::UserRequestHandler {
public:
    ListProblemsHandler()
    {
        templateName = "eslproblem.html";
        cacheable = false;
    }

    /// The bindings of `user`'s owners that meet one rule, owner by owner.
    std::vector<Problem> search(const std::string& user, std::string_view condition,
                                const store::Value& value);

protected:
    bool prepare() override;
};

} // namespace dravo::shelf
