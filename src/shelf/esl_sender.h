#pragma once

#include "base/json.h"

#include <optional>
#include <stop_token>
#include <string>

namespace dravo::shelf {

/// What a send did not deliver: the undelivered pages as a new PDF, and how many they are.
struct Undelivered {
    std::string pdf;
    int pages = 0;
};

/// Sends one shelf-label job to its tags through the outside sender program.
///
/// The configuration holds the texts `sender` (the program, whole when it names an executable
/// file, else its name and leading arguments split at blanks), `senderArg` (handed to it as one
/// argument before the two file paths) and `defaultBase` (the base station of targets that name
/// none). It is read at every send, so a missing key fails only the send that needs it.
///
/// A send renders every labelled page at its tag's size, writes one request file, runs the
/// program once on it, however long it takes and even for a job without labels, and reads its
/// response file. The exchange files are deleted after a response has been read in full; a
/// failed exchange leaves them in the temporary folder. Sends share nothing, so any number may
/// run at once; the rasteriser takes its own lock, and none is held while the program runs.
class ESLSender {
public:
    explicit ESLSender(base::Json config) : config_(std::move(config)) {}

    /// The pages whose tags did not answer "Ok", or nothing when every label was delivered or
    /// the job has none. Errors of the PDF, its label list, the rasteriser, the program or its
    /// response reach the caller; a label list is checked whole before any file is written.
    /// A stop request kills the program and throws SendCancelled.
    std::optional<Undelivered> send(const std::string& pdfData, std::stop_token stop = {});
    /// `send`, with the undelivered pages' PDF alone.
    std::optional<std::string> processPdf(const std::string& pdfData);

    /// Nothing to give back: a sender holds no connection. Callable at any time.
    void deactivate() {}
    void close() {}

private:
    base::Json config_;
};

} // namespace dravo::shelf
