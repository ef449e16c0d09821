#pragma once

#include "label/generator/production.h"

#include <string>

namespace dravo::testing {

/// This test program, which serves as its own label worker: started with the worker flag, it
/// prepares itself by the set-up message, one of
///   "echo": answers "PID REQUEST"; a request "sleep MS REST" first waits MS milliseconds,
///           "pidfile PATH REST" first writes the worker's pid to PATH, "grow MB" holds MB
///           mebibytes and waits 30 s, "raise" fails,
///           "exit" ends the process in the middle of the task, "fds" lists its descriptors;
///   "refuse": fails its set-up;
///   "produce": performs productions with `fakeProduce`;
///   "watch": performs productions with `watchedProduce`;
///   "generator": performs productions with a `LabelGenerator` of a `GeneratorFixture`.
std::string workerProgram();

/// A production that needs no engine: its result repeats the arguments, so that a test sees
/// every field arrive whole. A job without data throws, to be caught by `doGenerate`.
label::ProduceResult fakeProduce(const label::ProduceArgs& args);

/// A production that tells what watches it: the job meta "deadline" (the steady clock's
/// nanoseconds, as text), "timeout" (ms) and "timeoutKey" of the calling thread's drawing task,
/// or none of them without one.
label::ProduceResult watchedProduce(const label::ProduceArgs& args);

} // namespace dravo::testing
