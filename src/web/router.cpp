/*
 * Compiles the route patterns once, at construction, and matches paths against them in table
 * order. `compiled_` runs parallel to `routes_`, so the row number that `match` returns indexes
 * both, and neither may be reordered alone.
 */
#include "web/router.h"

#include "base/error.h"
#include "base/text.h"

#include <re2/re2.h>

namespace dravo::web {

struct Router::Compiled {
    explicit Compiled(const std::string& pattern) : re(pattern, options()) {}

    static RE2::Options options()
    {
        RE2::Options o;
        // RE2 need not log a bad pattern itself: the constructor throws with its error text.
        o.set_log_errors(false);
        o.set_case_sensitive(true);
        o.set_dot_nl(false);
        return o;
    }

    RE2 re;
};

Router::Router(RouteList routes) : routes_(std::move(routes))
{
    compiled_.reserve(routes_.size());
    for (const Route& route : routes_) {
        auto compiled = std::make_unique<Compiled>(route.pattern);
        if (!compiled->re.ok())
            throw base::ValueError("route pattern \"" + route.pattern +
                                   "\" does not compile: " + compiled->re.error());
        compiled_.push_back(std::move(compiled));
    }
}

// Defined here, where `Compiled` is complete, as destroying its unique_ptr requires.
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

std::optional<RouteMatch> Router::match(std::string_view path) const
{
    if (!base::isValidUtf8(path))
        return std::nullopt;
    for (std::size_t row = 0; row < compiled_.size(); ++row) {
        const RE2& re = compiled_[row]->re;
        const int groups = re.NumberOfCapturingGroups();
        // Entry 0 is the whole match, so the groups start at 1. A group that took no part gives an
        // empty string, which keeps the later arguments in their places.
        std::vector<re2::StringPiece> captured(static_cast<std::size_t>(groups) + 1);
        if (!re.Match(path, 0, path.size(), RE2::ANCHOR_BOTH, captured.data(),
                      static_cast<int>(captured.size())))
            continue;
        RouteMatch m{row, {}};
        for (int g = 1; g <= groups; ++g)
            m.args.emplace_back(std::string_view(captured[static_cast<std::size_t>(g)]));
        return m;
    }
    return std::nullopt;
}

} // namespace dravo::web
