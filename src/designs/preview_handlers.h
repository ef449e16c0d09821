#pragma once

#include "web/base_request_handler.h"
#include "web/validated_task_handler.h"

#include <optional>
#include <string>

namespace dravo::designs {

/// What "/imgpreview" knows of a print job: its stored preview, or the PDF to draw one from.
struct JobPicture {
    /// The job's `preview` data URL; empty when it has none.
    std::string preview;
    /// The produced PDF, when the job has one and no preview.
    std::optional<std::string> pdf;
};

/// Where "/imgpreview" finds print jobs. The job room keeps them; `app/` provides this through
/// `web::Services`, and without it every job is unknown.
class JobPictures {
public:
    virtual ~JobPictures() = default;
    /// The job `id`, or nothing when there is no such job.
    virtual std::optional<JobPicture> jobPicture(const std::string& id) const = 0;
    /// Keeps `preview`, drawn from the job's PDF, as the preview of job `id` when it has none
    /// yet, so that the PDF is drawn once.
    virtual void keepPreview(const std::string& id, const std::string& preview) = 0;
};

/// "/imgpreview": a preview picture as PNG. `jobId`: the job's preview, drawn from page 1 of
/// its PDF when the job has none stored; `designId`: the design's preview. 404 when there is
/// no such record or it has no picture to give.
class ImgPreviewHandler : public web::BaseRequestHandler {
public:
    ImgPreviewHandler() { cacheable = false; }

protected:
    bool takesBody(std::string_view) const override { return false; }
    void get(const web::RouteArgs& args) override;
};

/// "/preview2" (task, `id`): draws the preview of a stored label design: one record from the
/// design alone, its first label fitted into 100 x 100 pixels. It is drawn by id where jobs are
/// drawn, within `drawing.timeout` and `drawing.maxMemory` as a label someone waits for. The record
/// is read again after drawing and only its `preview` changes, so that edits made meanwhile stay; a
/// design deleted meanwhile is left alone. Storing it announces the change on the folder channel; a
/// design that cannot be drawn keeps its old preview and is announced all the same.
class Preview2Handler : public web::ValidatedTaskHandler {
protected:
    void process() override;
};

/// The picture of a data URL ("data:image/png;base64,..."); nothing for anything else.
std::optional<std::string> dataUrlBytes(const std::string& url);

} // namespace dravo::designs
