#pragma once

#include "pdf/opt_canvas.h"
#include "web/request_handler.h"

#include <memory>
#include <string>

namespace dravo::label {
class Label;
}

namespace dravo::web {

/// The base of handlers that answer a GET with a PDF drawn on a label canvas, shown inline.
/// A subclass makes the canvas of its kind in `makeCanvas` and draws on it in `doGet`; the
/// base draws on a canvas of the request's own, keeps the result in the memory cache under the full
/// request URL, and serves that entry unchanged from then on, without drawing again. It asks
/// for no sign-in or role.
///
/// A non-empty parameter `debug` asks for the canvas's description as text in place of the
/// PDF. An error in drawing reaches the application's error handling; nothing is cached.
///
/// It uses the service `store::MemoryCache`.
class LabelHandler : public RequestHandler {
protected:
    void get(const RouteArgs& args) override;

    /// Draws the PDF (or, with `debug`, the canvas's description) and gives its bytes.
    std::string generate();

    /// The canvas to draw on, made with `options`: the subclass's kind of label canvas.
    virtual std::unique_ptr<label::Label> makeCanvas(const pdf::CanvasOptions& options) = 0;
    /// Draws the page content; the canvas ends the document afterwards.
    virtual void doGet(label::Label& canvas) = 0;

    /// Set by `get` when the request asks for the text form.
    bool debug = false;
};

/// The text form of a label canvas, as `debug` answers it: its page, grid and cells.
std::string describeCanvas(const label::Label& canvas);

} // namespace dravo::web
