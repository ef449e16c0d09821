#pragma once

#include "base/json.h"
#include "form/form.h"
#include "label/canvas/label.h"

#include <optional>
#include <string_view>
#include <utility>

namespace dravo::label {

/// The size of one label in points, against which a command's position in percent is read:
/// the label canvas's, or the description's own when a design is loaded without a canvas.
struct LabelSize {
    double xSize = 0;
    double ySize = 0;
};

/// One coordinate of a command entry in points: `ref` × the percentage stored under `key` in
/// the object under `cat` ÷ 100. Anything that cannot be read (a missing or misplaced key, a
/// value that is no number or not finite, "12,5") counts as 0; nothing is reported.
double norm(const base::Json& cmd, std::string_view cat, std::string_view key, double ref) noexcept;

/// The root of every label command: the command's editor form and stored values (a
/// `form::Form` of the command kind's form class) together with the operations through which
/// the description engine drives it, and the placement of its content on the label (the
/// `Field` the canvas draws text and barcodes into).
///
/// A command is made with its kind's form class and filled once by `restore`; until then
/// every form field reads its default. Then, label after label, the engine asks it
/// `isEmpty`, `prepare` (layout commands) and `printOut`. A command belongs to one loaded
/// description and is used by one thread at a time.
class BaseCommand : public form::Form, public Field {
public:
    explicit BaseCommand(const form::FormClass& formClass) : form::Form(formClass) {}

    // ---- flags; a kind sets its own default in its constructor ----

    /// A layout command, kept out of the drawing list and laid out through `prepare`.
    bool prepareCommand = false;
    /// Set by the container layout on a container it has initialised.
    bool recursion = false;
    /// The box clip is in force in the current placement.
    bool clipped = false;
    /// The canvas's `passthru` as the last placement opened with a flag found it.
    bool passthru = false;

    // ---- the box ----

    /// Two opposite corners of the command's box in the label's space (origin lower left, y
    /// upward, points): left, top, right, bottom as `restore` writes them. None for the
    /// label-wide entry and for an entry stored without a position. The container layout
    /// moves a command by writing into it.
    std::optional<Position> pos;
    /// The box as loaded, which nothing changes after `restore`.
    std::optional<Position> oriPos;
    /// `pos`; ValueError when the command has none.
    const Position& box() const;

    // ---- the description engine's operations ----

    /// Fills the command from its entry in the description: the stored form values, then the
    /// box from "position" (percent of `size`; top-down there, bottom-up in `pos`). `context`
    /// reaches the form fields' setters. TypeError for a "form" that is no object or a "type"
    /// that is no text, KeyError for an entry without "type".
    virtual void restore(const base::Json& entry, const LabelSize& size,
                         const form::LoadContext& context = {});
    /// `restore` against the label canvas, whose size it reads.
    void restore(Label& canvas, const base::Json& entry);
    /// Draws the command on the canvas's current label. The base draws nothing.
    virtual void printOut(Label&) {}
    /// Whether the command has nothing to show on the current label.
    virtual bool isEmpty(Label&) { return false; }
    /// The per-label step of a layout command; true when it has produced the label itself.
    virtual bool prepare(Label&) { return false; }
    /// One-time set-up of a layout command once the whole description is loaded.
    virtual void initializePrepare() {}
    /// Hands the command's inputs to a production form, field by field in form order.
    virtual void createVForm(form::VFormTarget& target) const;
    /// Hands the resources the command depends on to a design export, field by field.
    virtual void save(form::SaveTarget& target) const;

    // ---- placement ----
    //
    // Content is drawn inside one placement: `normalizePosition` opens it, the caller
    // measures, `doAlign` shifts the origin to where the content belongs, the caller draws
    // from the origin along the turned axes, and `end` closes it. Every translation is the
    // canvas's own, which snaps to printer dots.

    /// The extent of the box along the turned axes, set by `normalizePosition`; a caller may
    /// change them inside a placement (a grid cell). None before the first placement.
    std::optional<double> widthAvail, heightAvail;

    /// Saves the canvas state, moves the origin to the box corner where the command's
    /// `direction` starts its frame, turns the axes and returns (`widthAvail`,
    /// `heightAvail`). `passthruNeeded` says the caller draws through the canvas's own text,
    /// barcode or image code; `clip` clips at the box at once. On failure the canvas is given
    /// back as it was. ValueError without a box or for a direction that is no whole number.
    std::pair<double, double> normalizePosition(Label& canvas, bool passthruNeeded = false,
                                                bool clip = false) override;
    /// Moves the origin so that content of that extent sits where `align` puts it as seen on
    /// the label, and clips at the box when the content is larger. KeyError for a direction
    /// other than the four, or an alignment that is none of the nine.
    void doAlign(Label& canvas, double widthUsed, double heightUsed) override;
    /// Clips at the rectangle (0, 0, `widthAvail`, `heightAvail`) of the current origin, once a
    /// placement. ValueError outside a placement.
    void clip(Label& canvas);
    /// Closes the placement: the canvas state and `passthru` as they were before it.
    void end(Label& canvas) override;

private:
    std::pair<double, double> place(Label& canvas, bool clip);
};

/// The text under which `direction` is looked up in the alignment table: stored text as it
/// is, a number as written ("90", "90.0").
std::string directionText(const base::Json& direction);

} // namespace dravo::label
