#pragma once

namespace dravo::ops {

/// The environment variable that names the datastore: an existing SQLite file in the server's
/// table layout. The tool never creates one.
inline constexpr const char* kDatastoreVariable = "DRAVO_DATASTORE";
/// The environment variable that gives the default of `--bucket`: the directory whose files
/// are the stored blobs, each named by its blob key.
inline constexpr const char* kBucketVariable = "DRAVO_BUCKET";

/// "Batch Reorg": one mark-and-sweep over a datastore and a bucket outside any running server.
/// A design inside another is always kept. A failure while marking ends the run before
/// anything is deleted; a failed deletion is logged and the sweep goes on. A missing file,
/// table or directory is an error, since an empty store would mean "delete everything".
/// Logs to standard error. Exit status 0 after a complete run, 1 when the run failed or a
/// deletion did, 2 for a command line it cannot use.
int batchReorgMain(int argc, char** argv);

} // namespace dravo::ops
