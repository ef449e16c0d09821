#include "label/commands/prepared_bitmap.h"

#include "base/busy.h"
#include "base/log.h"
#include "image/image_file.h"
#include "label/canvas/label.h"
#include "label/description/design_fault.h"
#include "label/generator/drawing_task.h"

namespace dravo::label {

namespace {

base::Logger& log()
{
    static base::Logger& logger = base::logger("trybitmap");
    return logger;
}

/// An image file opened within the limits of the drawing it is drawn for: an SVG drawing is
/// rendered in a process of its own that ends at the drawing's deadline and takes no more than
/// its memory ceiling, and past either the drawing ends in its own words.
image::ImageFile openWithinDrawing(std::string_view bytes)
{
    const DrawingTask* task = DrawingTask::current();
    if (!task)
        return image::openImage(bytes);
    try {
        return image::openImage(bytes, {.deadline = task->deadline(),
                                        .memory = task->limits().maxMemory,
                                        .together = task->limits().budget});
    } catch (const image::SvgOverLimit& e) {
        // Beside other renderings it had less than its ceiling: no fault of the design's.
        if (e.limit == image::SvgOverLimit::Limit::Room)
            throw base::BusyError(kDrawingTooMuch);
        throwDesignFault({.reason = e.limit == image::SvgOverLimit::Limit::Time
                                        ? overTimeReason(task->limits())
                                        : overMemoryReason(task->limits())});
    }
}

} // namespace

PreparedBitmap PreparedBitmap::open(std::string bytes)
{
    image::ImageFile opened = openWithinDrawing(bytes);
    PreparedBitmap bitmap;
    bitmap.format = opened.format;
    bitmap.width = opened.width;
    bitmap.height = opened.height;
    if (opened.format == "SVG")
        bitmap.drawing = pdf::Drawing::fromPdf(opened.drawing);
    else
        bitmap.image = pdf::Image::fromOpened(std::move(bytes), std::move(opened));
    return bitmap;
}

void PreparedBitmap::print(Label& canvas, double x, double y, double width, double height,
                           bool mask) const
{
    if (drawing) {
        const bool passthru = canvas.passthru;
        canvas.passthru = true;
        canvas.synchronize();
        canvas.drawDrawing(*drawing, x, y);
        canvas.passthru = passthru;
        return;
    }
    canvas.drawImage(*image, x, y, {.width = width, .height = height, .mask = mask});
}

std::shared_ptr<const PreparedBitmap> BitmapCache::prepare(const std::string& id,
                                                           const Loader& load)
{
    if (auto it = entries_.find(id); it != entries_.end())
        return it->second;
    std::shared_ptr<const PreparedBitmap> bitmap;
    try {
        std::optional<std::string> bytes = load(id);
        if (!bytes)
            return nullptr;
        bitmap = std::make_shared<const PreparedBitmap>(PreparedBitmap::open(std::move(*bytes)));
    } catch (const base::BusyError&) {
        throw; // the drawing ends for now, not the picture
    } catch (const DesignFault&) {
        throw; // past its limits
    } catch (const DrawingCancelled&) {
        throw;
    } catch (const std::exception&) {
        if (firstInDrawing(log(), "Could not open bitmap", kMorePictures, this))
            log().exception("Could not open bitmap");
        return nullptr;
    }
    entries_.emplace(id, bitmap);
    return bitmap;
}

} // namespace dravo::label
