#pragma once

#include "base/log.h"
#include "web/base_request_handler.h"

#include <map>
#include <string>

namespace dravo::base {
class Registry;
}

namespace dravo::ops {

/// The form fields of a browser page's log post, by name; the last value of a name counts.
using LogPost = std::map<std::string, std::string, std::less<>>;

/// The record a browser page posted. `args`, `created`, `relativeCreated` and `msecs` must be
/// there (KeyError otherwise); the three times are read as whole decimal numbers whatever the
/// locale (ValueError otherwise). The level is `levelno` when that is an integer, else
/// `levelname`. The message is `msg` exactly as posted: it is never a format, whatever `args`
/// holds. CR and LF in every posted value become the two characters "\r" and "\n", so that a
/// post cannot forge further log lines. Every other field becomes an attribute of the record.
base::LogRecord recordFromPost(const LogPost& post);

/// "/log": a browser page posts one log record as form fields, and it goes to the handlers of
/// the logger "log" and its ancestors as if the server had logged it (their levels apply, the
/// logger's own does not). No sign-in is needed, and the answer is an empty 200 whatever came
/// of it: a post that cannot be read is logged as "LogHandler" on "log".
class LogHandler : public web::BaseRequestHandler {
protected:
    void post(const web::RouteArgs& args) override;
};

/// "/debug": sets the cookie DEBUG=True for the whole site, so that this browser gets pages
/// uncached and unminimised, and sends it on to the start page.
class DebugHandler : public web::BaseRequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
};

/// Registers "log.LogHandler" and "debug.DebugHandler".
void registerClientLog(base::Registry& registry);

} // namespace dravo::ops
