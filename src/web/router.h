#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::web {

/// What the requests of a route carry as their body. Each kind has a limit of its own
/// (`BodyLimits`), so that a route takes a body only as large as its purpose needs.
enum class BodyClass {
    Message, ///< a log record or a short notice: what a browser beacon may carry
    Form,    ///< form fields, a sign-in, a JSON call: small
    Data,    ///< job data, data files, designs and the editor's work
    Upload,  ///< files: pictures, fonts, packages, PDFs, archives
};

/// What the requests of a route change, for the guard against pages of other sites
/// (`RequestHandler::dispatch`).
enum class Effect {
    /// GET and HEAD only read. Any other method may change what the browser's cookie identity
    /// (a session or a visitor's) owns, so a page elsewhere is refused while the browser holds
    /// one; without one it is served, as other sites' programs are.
    ChangesOnPost,
    /// A GET changes something too, or the route acts for whoever reaches it ("/deleteJobs",
    /// "/exit"): a page elsewhere is refused on every method, with or without a cookie.
    ChangesOnGet,
};

/// One row of a route table: a pattern over the whole decoded path, the dotted name of the
/// handler that serves it ("base.PageHandler"), the class of body it takes and what it changes.
struct Route {
    std::string pattern;
    std::string handler;
    BodyClass body = BodyClass::Form;
    Effect effect = Effect::ChangesOnPost;
};

using RouteList = std::vector<Route>;

/// The row that took a path, and the texts of its pattern's groups in order.
struct RouteMatch {
    std::size_t row = 0;
    std::vector<std::string> args;
};

/// Matches paths against route rows: rows are tried in order and the first whose pattern
/// matches the whole path wins. Patterns are RE2 syntax, case-sensitive, groups greedy, and
/// run in time linear in the path, so a long path cannot exhaust the stack.
class Router {
public:
    /// Compiles every pattern. Throws ValueError naming the first pattern that does not compile.
    explicit Router(RouteList routes);
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    /// The first row matching the whole of `path`, or nothing. A path that is not UTF-8 matches
    /// no row.
    std::optional<RouteMatch> match(std::string_view path) const;

    const RouteList& routes() const { return routes_; }

private:
    struct Compiled;
    RouteList routes_;
    std::vector<std::unique_ptr<Compiled>> compiled_;
};

} // namespace dravo::web
