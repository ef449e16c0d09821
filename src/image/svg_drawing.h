#pragma once

#include "base/error.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::image {

/// An SVG document rendered once as vector graphics: a one-page PDF of the drawing's size,
/// whose page the PDF writer takes in as it stands.
struct SvgDrawing {
    /// The natural size in points, at 96 SVG user units an inch.
    double width = 0;
    double height = 0;
    /// A PDF document of one page, `width` x `height` points.
    std::string pdf;
};

/// What rendering one SVG drawing may take. The drawing is rendered in a process of its own,
/// `dravo-svg` beside this program, which is ended at the deadline and holds at most `memory`
/// beyond what it takes to start: whatever a document asks of the library, this process's
/// memory and time stay its own.
struct SvgLimits {
    /// When the drawing must have been rendered. Without one: the deadline of the calling
    /// thread's `base::WorkWatch`, or `kDefaultTime` from the call without a watch.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    /// The memory its rendering may take, in bytes.
    std::uint64_t memory = std::uint64_t{1024} << 20;
    /// What the renderings of this process may take at once. A rendering alone may take its
    /// `memory`; one beside others at most half of what they leave of this, so that many at
    /// once stay within it, and it waits, within its deadline, while that is less than
    /// `kLeastMemory` (more than most drawings need).
    std::uint64_t together = std::uint64_t{2048} << 20;

    static constexpr std::chrono::seconds kDefaultTime{30};
    static constexpr std::uint64_t kLeastMemory = std::uint64_t{8} << 20;
};

/// A drawing that its rendering could not finish within `SvgLimits`. Where the calling thread
/// has a `base::WorkWatch`, its deadline ends the rendering with what the watch raises; this is
/// raised for the limits that the watch does not know.
class SvgOverLimit : public base::ValueError {
public:
    /// `Room`: it needed more than the smaller share it was given beside other renderings,
    /// and may be rendered again once they have ended.
    enum class Limit { Time, Memory, Room };
    SvgOverLimit(Limit limit, const std::string& message) : ValueError(message), limit(limit) {}
    Limit limit;
};

/// Whether `data` is offered as SVG: it begins with exactly "<?xml", nothing before it.
bool isSvg(std::string_view data);

/// Renders an SVG document. The size is the document's width and height, or without both its
/// viewBox; a document with neither fails. Outside content is never read: a document that
/// declares an external entity is refused, no DTD is loaded, and of the references in the
/// document only those within it and "data:" URIs are followed. Throws ValueError with the
/// message "Not an SVG file" for data that does not begin like XML, and ValueError for a
/// document that is not well-formed, cannot be rendered or has no size, SvgOverLimit past
/// `limits`, SystemError when the rendering process cannot be started. The calling thread's
/// `base::WorkWatch` is looked at every few milliseconds while the drawing is rendered or waits
/// for its share of `limits.together`, and what it raises ends the rendering process and goes
/// on to the caller as it came. Threads may call it at once: each call renders in a process of
/// its own, which it ends before it returns. Per process: the memory the renderings running
/// hold together, under a lock of its own, below every other.
SvgDrawing renderSvg(std::string_view data, const SvgLimits& limits = {});

/// Renders an SVG document in this process, as `renderSvg` does in its own: the work of the
/// rendering process, bound by nothing but the process's own limits.
SvgDrawing renderSvgHere(std::string_view data);

/// The rendering process: `dravo-svg --memory=BYTES --parent=PID` reads an SVG document on its
/// standard input and writes the drawing's width and height (two doubles, as this machine
/// holds them) and its PDF on its standard output, exit status 0. A document that cannot be
/// rendered gives exit status 1 and the reason on standard error; a rendering past its memory
/// exit status 3, or an abort where the library allocates without asking. It takes no more
/// than BYTES of data beyond its start, and it ends when process PID does.
int runSvgRenderer(int argc, char** argv);

} // namespace dravo::image
