#pragma once

#include "base/json.h"
#include "label/canvas/label.h"
#include "label/description/job_state.h"
#include "label/description/label_description.h"
#include "label/description/label_target.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::label {

class ShelfRecords;
class ValueSource;

/// Reads each stored design once per job: separator designs are loaded anew for every use,
/// and a worker reads designs over the network. The texts are kept for the life of the job
/// label only, so a design changed meanwhile reaches the next job.
class JobDesignTexts : public DesignSource {
public:
    /// `source` (may be null: nothing can be read) must outlive this.
    explicit JobDesignTexts(DesignSource* source) : source_(source) {}
    std::optional<std::string> getDesignBlob(std::string_view id) override;
    /// Where the texts come from.
    DesignSource* source() const { return source_; }

private:
    DesignSource* source_;
    std::map<std::string, std::optional<std::string>, std::less<>> texts_;
};

/// The label canvas of one production: the PDF of a job, a preview or an operator's labels.
/// It owns the loaded design, turns each data record handed to `parse` into labels on the
/// page grid, draws the separator designs around them, keeps the job counters in the record
/// ("$pageNo", "$recordNo", "$labelNo", "$labelItemNo") and collects the job metadata that
/// shelf-label and e-mail jobs carry in their PDF.
///
/// Use: construct, set `userId`, `loadCode`, hand each record to `parse` (a job data reader's
/// record hook, or the generator itself for a job without data), then `getpdfdata` once. The
/// record source handed to `parse` must live until `getpdfdata` has returned: the job trailer
/// reads it. A job label serves one production on one thread; `LabelRun` is the way to draw one.
///
/// The shelf-label job label derives from it and replaces `parse` and the six separator hooks.
class JsonLabel : public Label, public JobState {
public:
    /// `services` (kinds, design source, migration) and `shelf` (the groups and shelf-label
    /// bindings of indirect references; may be null where there are none) must outlive the
    /// label. The PDF stays in memory.
    JsonLabel(font::FontCatalogue& catalogue, const DescriptionServices& services,
              ShelfRecords* shelf = nullptr,
              pdf::CanvasOptions options = {.pageCompression = true});
    ~JsonLabel() override;

    /// Loads the design (the stored design `id`, else the text `code`; `resolution` replaces
    /// the stored printer resolution), then lays the page grid out from its "#Label" entry.
    /// ValueError naming the design when it cannot be read or does not begin with "#Label";
    /// the loader's errors for a broken description.
    void loadCode(std::optional<std::string> code, std::optional<std::string> id = std::nullopt,
                  std::optional<base::Json> resolution = std::nullopt);

    /// Turns one data record into labels: one data item per shelf-label or mail target of the
    /// record, else the record's copies as one item. The first call runs the job header.
    /// `parms` becomes the labels' value source (`valueSource`) and stays it until the next
    /// record: the job trailer draws with the last one. A record past `mostRecords` ends the
    /// job as a fault of its data, before anything of it is drawn.
    virtual void parse(ValueSource& parms);

    /// The most records one job draws (`producer.maxJobRecords`); 0 for no limit.
    long long mostRecords = 0;

    /// Draws one label of the design in the next free place.
    void genLabel() override;

    /// Makes `fontName` usable: a font registered before, one of the catalogue, else a font
    /// uploaded to the design store under that id. SystemError when it is none of these.
    void loadFont(const std::string& fontName) override;

    /// Keeps `value` under `name` in the current record; nothing before the first record.
    void store(std::string_view name, const base::Json& value);
    /// Counts the value under `name` in the current record up; nothing before the first.
    void inc(std::string_view name);

    /// Draws the job trailer and ends the document: its PDF, carrying the job metadata as the
    /// attachment "esl.json.gz" unless the job's type is "Print". Call once; a failure on the
    /// way (the attachment included) reaches the caller.
    std::string getpdfdata() override;

    // ---- separators, drawn from the design's "#Label" settings ----
    void jobHeader() override;
    void jobTrailer() override;
    void itemHeader() override;
    void itemTrailer() override;
    void pageHeader() override;
    void pageTrailer() override;

    /// Fills `groups` once: the user's id, then the ids of the user's groups. ValueError for a
    /// label made without shelf records.
    void getGroups();
    /// Calls `take` with each target of the current record, one after the other: the
    /// shelf labels bound to its address (indirect reference), else the address itself. Each
    /// owner's bindings are asked for when the previous owner's targets have been taken.
    void getReferences(const std::function<void(std::shared_ptr<base::JsonObject>)>& take);

    /// The data path of one record, from the design's "#Label" entry.
    const std::string& labelPath() const { return target_.setup().labelPath; }
    /// The copies count of a record, or null when the design declares none.
    const std::shared_ptr<const form::DataObject>& counterPath() const
    {
        return target_.setup().counterPath;
    }
    /// The whole set-up of the loaded design's "#Label" entry.
    const PageSetup& setup() const { return target_.setup(); }

    // ---- job state ----
    OutlineState& outline() override { return outline_; }
    /// Takes the target type of a design drawn as the label or in its place; one drawn as or
    /// inside a separator leaves the job's type alone.
    void setJobType(const std::string& type) override;
    void fileLabelMeta(int page, std::shared_ptr<base::JsonObject> meta) override;

    /// The user the labels are made for; with the user's groups, the owners of the bindings.
    std::optional<std::string> userId;
    /// The owner ids searched for bindings, filled by `getGroups`.
    std::optional<std::vector<std::string>> groups;
    /// The type and the per-page label metadata of the job.
    JobMeta jobMeta;
    /// The loaded design; null before `loadCode`.
    std::unique_ptr<LabelDescription> labelDescription;

protected:
    /// Runs `draw` as a separator: nothing it draws changes the job's type.
    void asSeparator(const std::function<void()>& draw);
    /// The label count of the current record: 1 for anything that is no number.
    int copies();
    /// The loaded design; ValueError before `loadCode`.
    LabelDescription& description() const;

    /// Puts back the job counters that a reader's new record has dropped: at the start of every
    /// record and before the job trailer.
    void carryCounters();
    /// Remembers the job counters as the record holds them now: at the end of every record.
    void keepCounters();
    /// Where groups, bindings and stations are read; may be null.
    ShelfRecords* shelfRecords() const { return shelf_; }

    bool first = true;
    long long records_ = 0;

private:
    DescriptionServices services_;
    JobDesignTexts designTexts_;
    ShelfRecords* shelf_;
    LabelTarget target_{*this};
    OutlineState outline_;
    int separatorDepth_ = 0;
    std::vector<std::pair<std::string, base::Json>> counters_;
};

} // namespace dravo::label
