#pragma once

#include "label/generator/worker_pool.h"

#include <functional>
#include <string>
#include <string_view>

namespace dravo::label {

/// The body of a worker's tasks: one task's bytes in, its answer's bytes out. What it raises
/// reaches the caller of `WorkerPool::call` as a WorkerError with its type and message.
using WorkerTask = std::function<std::string(std::string_view request)>;
/// Prepares a worker process once, from the pool's set-up message, and gives its task body.
using WorkerSetup = std::function<WorkerTask(std::string_view setup)>;

/// The life of a worker process started by a `WorkerPool`, on the socket at `fd`: ignores the
/// interrupt signal (the server ends its workers itself), prepares itself through `setup`, then
/// performs one task after another until the pool closes the socket. Should the pool's end
/// close while a task runs (the server ended), the process ends at once.
///
/// The worker's log handlers of the class `kServerLogHandlerClass` send their records on the
/// socket, where the pool hands them to the server's log.
///
/// Returns the exit code: 0 when the pool closed the socket, 1 when the set-up failed (the pool
/// has been told why) or the socket broke.
int serveWorker(const WorkerSetup& setup, int fd = kWorkerSocket);

} // namespace dravo::label
