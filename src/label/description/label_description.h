#pragma once

#include "base/json.h"
#include "label/description/design_source.h"
#include "label/description/load_target.h"

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dravo::form {
class DataCanvas;
class VFormTarget;
} // namespace dravo::form

namespace dravo::label {

class BaseCommand;
class DesignSaveTarget;
class Label;
class JsonCmdTable;
class LabelCommand;

/// Stored designs' descriptions as decoded, by design id, each beside the text it was decoded
/// from: a read that finds the same text takes the kept one, so that a design that changes is
/// decoded afresh by its next read. One per process, shared by the threads of one server under
/// its one lock, `mutex_`, which guards all its members; decoding runs outside it, and a
/// decoded value once handed out is only read. The texts and decoded values kept stay within a
/// budget of bytes (32 MiB): the least recently read are dropped, one by one, until a new one
/// fits. A description that would take more than an eighth of it is decoded for its read alone.
class DecodedDescriptions {
public:
    /// The decoded `text` of design `id`. The errors of `base::parseJson`; nothing is kept for
    /// text that is no JSON.
    std::shared_ptr<const base::Json> decode(std::string_view id, std::string_view text);

    /// The bytes that the kept descriptions take, as counted against the budget.
    std::size_t bytes() const;

private:
    struct Entry {
        std::string id;
        std::string text;
        std::shared_ptr<const base::Json> decoded;
        std::size_t cost = 0; // the text's and the decoded value's bytes
    };
    using Recency = std::list<Entry>;
    mutable std::mutex mutex_;
    Recency recent_; // the most recently read first; guarded by mutex_
    // By id, each key viewing its entry's own `id`; guarded by mutex_.
    std::map<std::string_view, Recency::iterator> byId_;
    std::size_t bytes_ = 0; // guarded by mutex_
};

/// What loading a description needs of the server: the command kinds, where stored designs
/// are read (may be null where designs are only given as text), and the migration that
/// brings a description given as text to its current form (`updateLabelDescription` with the
/// process's font catalogue; without one the text is read as given), and where the stored
/// designs' decoded descriptions are kept (null: each read decodes its own). All must outlive
/// the descriptions loaded with them.
struct DescriptionServices {
    const JsonCmdTable& kinds;
    DesignSource* designs = nullptr;
    std::function<std::string(std::string)> migrate;
    DecodedDescriptions* decoded = nullptr;
};

/// What `loadCode` reads.
struct LoadArgs {
    /// The object the commands are restored against; null: the description itself.
    LoadTarget* canvas = nullptr;
    /// The description as text, used when `id` is empty.
    std::optional<std::string> code;
    /// A design to read from the design source.
    std::optional<std::string> id;
    /// Replaces the stored printer resolution (text or a number).
    std::optional<base::Json> resolution;
};

/// One label design in loaded form: its commands, built from the stored description entry by
/// entry, with containers and sub-labels nested as the design says.
///
/// The description owns every command. `cmds` lists the drawn commands in description order,
/// the "#Label" entry first in a well-formed design; commands inside a container stay there
/// too. `prepare` lists the top-level layout commands (containers and sub-labels in no
/// container) in the order their `guid` first occurs; each holds its members in `subfields`.
///
/// Loaded without a canvas, the description is its own: the "#Label" entry writes the page
/// set-up into it, and the positions of the other entries are read against that. A description
/// is used by one thread at a time and never shared between jobs.
class LabelDescription : public LoadTarget {
public:
    explicit LabelDescription(const DescriptionServices& services);
    /// The services are kept by reference, so they must outlive the description.
    explicit LabelDescription(DescriptionServices&&) = delete;
    LabelDescription(const LabelDescription&) = delete;
    LabelDescription& operator=(const LabelDescription&) = delete;
    ~LabelDescription() override;

    /// Loads a description: the stored design `id` (already in its current form, as the design
    /// source gives it), else the text `code` brought to its current form. False when the
    /// source has nothing for `id`; the description is then left as it was. Otherwise it is
    /// replaced and true comes back. ParseError for text that is not JSON (also for neither id
    /// nor code), KeyError for a kind not in the table, TypeError for JSON that is no list of
    /// entries; a command's own error for an entry it cannot restore. These errors carry the
    /// mark of a `DesignFault`, naming the entry where there is one. After a failure the
    /// description holds what was built before it.
    bool loadCode(const LoadArgs& args);

    /// `loadCode` for a job, which needs the design whole: ValueError naming the design when
    /// it cannot be read or does not begin with its "#Label" entry.
    void loadForJob(const LoadArgs& args);

    /// Builds the production form: the layout commands first, nested ones included (a
    /// sub-label adds its designs here), then every drawn command in order. Nothing is caught.
    void createVForm(form::VFormTarget& target) const;
    /// Walks the design for its export: the design itself ("Design", ".tmd"; an empty id
    /// records nothing), then the layout commands, nested ones included, then every drawn
    /// command. Nothing is caught.
    void save(DesignSaveTarget& target) const;

    /// Draws the design once on `canvas`, a job's canvas (`JobState`; TypeError for any other):
    /// its id on the canvas's call stack meanwhile, the layout commands first, then, unless a
    /// sub-label has drawn another design in its place, every command of `cmds`. As a label
    /// (`isLabel`) it takes `xNeeded` × `yNeeded` cells of the page grid and files the canvas's
    /// label metadata under the page; otherwise it draws at the canvas's current origin.
    ///
    /// An embedded design whose own size differs from the host's cell gives the host's cell
    /// size as `hostCell`: the block of cells is then reserved on the host's grid and the
    /// design drawn at the block's top-left corner, on its own size. Errors reach the caller,
    /// those that a command's values cause marked as a `DesignFault` of its entry.
    void genLabel(Label& canvas, bool isLabel = true,
                  const std::optional<LabelGeometry>& hostCell = std::nullopt);
    /// Draws the stored design `id` inside the current drawing (nothing for an empty id),
    /// loaded against a room of `width` × `height`: as a label of its own on the page grid, in
    /// the cells its size needs, or (`isLabel` false) at the current origin on the canvas's
    /// sizes. A design already being drawn is skipped with a warning, and so is one that
    /// cannot be read. The canvas's state and cell size are as before afterwards.
    void sublabel(Label& canvas, const std::string& id, double width, double height,
                  bool isLabel = true);

    // ---- separator designs named by the "#Label" entry ----
    void jobHeader(Label& canvas);
    void jobTrailer(Label& canvas);
    void itemHeader(Label& canvas);
    void itemTrailer(Label& canvas);
    void pageHeader(Label& canvas);
    void pageTrailer(Label& canvas);

    /// The "#Label" command, the first of `cmds`. ValueError when the description has none.
    LabelCommand& settings() const;

    /// Within a catch block: the error being handled raised again, marked as a fault of the
    /// entry of `command` (see `rethrowAsDesignFault`).
    [[noreturn]] void rethrowAsFaultOf(const BaseCommand& command) const;

    /// The label's target address for the current record, as the "#Label" entry evaluates it.
    /// ValueError when the description has no "#Label" entry.
    std::optional<std::string> getAddress(form::DataCanvas& canvas) const;

    // ---- the description as its own canvas ----
    LabelGeometry geometry() const override { return {xSize, ySize, xPageSize, yPageSize}; }
    void setUp(const PageSetup& setup) override;
    void setResolution(double dpi) override { resolution = dpi; }

    const DescriptionServices& services() const { return services_; }

    std::optional<std::string> id;
    std::vector<BaseCommand*> cmds;
    std::vector<BaseCommand*> prepare;
    /// Host cells one label of this design takes when drawn inside another design.
    int xNeeded = 1, yNeeded = 1;
    /// The label and page size: its own when it is its own canvas, else as recorded on the
    /// simulation canvas of an embedded design.
    double xSize = 0, ySize = 0, xPageSize = 0, yPageSize = 0;
    /// Where the first cell sits on that page.
    double xOffset = 0, yOffset = 0;
    /// What the "#Label" entry set up when the description was its own canvas.
    PageSetup pageSetup;
    double resolution = 600.0;

private:
    /// Opens the next cell of the page grid for this design, as a fault of the design where
    /// the grid cannot take it.
    void startLabel(Label& canvas);
    /// The decoded description, or null when the source has nothing for the id.
    std::shared_ptr<const base::Json> read(const LoadArgs& args) const;
    void build(const base::Json& entries, LoadTarget& target);
    /// The layout commands, each before those nested in it, each once.
    std::vector<const BaseCommand*> layoutCommands() const;

    const DescriptionServices& services_;
    /// Every command in the order of its entry, and the kind that entry names.
    std::vector<std::unique_ptr<BaseCommand>> owned_;
    std::vector<std::string> kinds_;
};

} // namespace dravo::label
