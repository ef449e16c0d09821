#pragma once

// Whole answers that wait for their clients, for the HTTP server's sources only.

#include "net/body_budgets.h"
#include "net/http_message.h"

#include <cstddef>
#include <memory>
#include <string>

namespace dravo::net {

/// An answer made whole and larger than this is held as a `BodySource` while its client takes
/// it; a smaller one goes to its connection as it is, most of it into the socket at once.
constexpr std::size_t heldAnswerThreshold = 1 << 20;

/// The body of an answer made whole, `body`, as a source that its connection sends a piece at a
/// time, so that an answer that its client does not read costs the process bounded memory:
///
/// - It is held in memory where the answers' budget (`BodyBudgets::answers`) has room for it,
///   and moved to a spool file (under `BodyBudgets::answerDisk`, leaving the disk's reserve,
///   apart from the spool files of request bodies) once its
///   client has taken nothing for a while (`BodySource::rest`), or has taken it for as long
///   (5 seconds), which gives its room back: only answers that go out at once keep it.
/// - Where the budget has no room, it goes to a spool file now, on the calling thread (a
///   request thread, which made the answer; never the event loop's for a large one).
/// - Where neither has room, it is left in `body` and nothing is answered: the caller decides
///   whether the answer may be refused for now or must be sent whole as it is.
///
/// Pieces of a spooled answer are read, and answers moved to their file, on threads of the
/// process's own for it (two, made at first use), so that neither blocks the event loop.
///
/// Threads: the source is the connection's, which calls it on the loop thread; its bytes are
/// per answer, under the answer's own mutex, which is taken alone and never while a budget is
/// asked or the log written. The budgets are the server's, any thread (`ByteBudget`).
/// `what` names the answer in the log ("GET /xls").
std::shared_ptr<BodySource> holdAnswer(const std::shared_ptr<BodyBudgets>& budgets,
                                       std::string& body, std::string what);

} // namespace dravo::net
