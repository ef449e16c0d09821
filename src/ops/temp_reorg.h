#pragma once

#include "web/validated_task_handler.h"

#include <functional>

namespace dravo::base {
class Config;
class Registry;
} // namespace dravo::base

namespace dravo::ops {

/// One pass of the temporary file clean-up over `tempReorg`, a mapping from directory to
/// lifetime in seconds: every entry of a directory whose last use (the later of its access and
/// modification time) lies more than the lifetime before the pass reached that directory is
/// removed as a file. Sub-directories are neither entered nor removed, and a symbolic link is
/// removed itself, never what it points to. A directory that cannot be listed or a lifetime
/// that is no number is logged as an error and the next directory follows; an entry that
/// vanishes meanwhile is passed over. A removal that fails is dropped: the entry waits for the
/// next pass. `now` gives the wall clock in seconds since the epoch.
void cleanTemporaryFiles(const base::Config& config, const std::function<double()>& now = {});

/// "/tempReorg": one pass of `cleanTemporaryFiles` (internal requests only).
class TempReorgHandler : public web::ValidatedTaskHandler {
protected:
    void process() override;
};

/// Registers "standalone.tempreorg.TempReorgHandler".
void registerTempReorg(base::Registry& registry);

} // namespace dravo::ops
