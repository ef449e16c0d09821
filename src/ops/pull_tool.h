#pragma once

namespace dravo::ops {

/// The pull tool: fills a local database from a hosted instance through the outside import
/// scripts "./importdb" and "./importblob" of the working folder, then copies the alias file
/// that they leave. Options "--application" (default "dravo") and "--target" (default
/// "../data/db/dravo.db"). Every step runs whatever became of the one before; the status is
/// 1 when a script could not be started or failed, or the copy failed, else 0.
int pullMain(int argc, char** argv);

} // namespace dravo::ops
