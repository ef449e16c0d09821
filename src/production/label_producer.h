#pragma once

#include "base/json.h"
#include "label/canvas/value_source.h"
#include "label/generator/label_run.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::base {
class Config;
}
namespace dravo::form {
class KeyAccess;
class KeyAccessors;
} // namespace dravo::form
namespace dravo::label {
class JsonLabel;
struct GeneratorServices;
} // namespace dravo::label

namespace dravo::production {

/// What a producer needs of its server. What it names must outlive the producers made with it.
struct ProducerServices {
    /// Fonts, the engine's tables, the design source and the script settings of labels drawn
    /// without a job.
    const label::GeneratorServices& generator;
    /// The shared tables of keyed look-ups; null where the server has none, and then no
    /// producer looks anything up.
    form::KeyAccessors* keys = nullptr;
};

/// Draws the labels of a stored design from a value set instead of from a job data file. It is
/// the value source of its job label, the part a job data reader plays in job production: the
/// engine keeps its counters in the value set through `store` and `inc`, and every data field
/// asks `jobGet`, which answers from the value set, then from the hook `parmAccess` (request
/// parameters, for example), and for an empty hook answer from the design's keyed data file,
/// looked up with the key of the current label.
///
/// Values stay JSON values as they came: the text "12" stays a text, and a caller's null, ""
/// and a missing key take three different roads in `jobGet`.
///
/// A producer serves one request or one production run on one thread. Its labels are drawn by
/// its own `label::LabelRun`, which holds nothing that another drawing waits for.
class LabelProducer : public label::ValueSource {
public:
    /// `values` is the value set to start from.
    explicit LabelProducer(const ProducerServices& services, base::JsonObject values = {});
    ~LabelProducer() override;
    LabelProducer(const LabelProducer&) = delete;
    LabelProducer& operator=(const LabelProducer&) = delete;

    /// Makes the job label of design `id` (a resolution replaces the design's own), kept in
    /// `canvas`, with this producer as its value source, and opens the design's keyed data
    /// file. ValueError for an empty id or one that names no stored design; the engine's
    /// errors for a description it cannot load. A data file that cannot be opened only leaves
    /// keyed look-ups off.
    label::JsonLabel& prepareJsonLabel(const std::string& id,
                                       const std::optional<base::Json>& resolution = std::nullopt);

    /// Opens keyed look-ups in the data design `labelData`, read with the reader `dataParser`,
    /// one record at `labelPath`, filed under `keyPath`; with any of data, reader or key path
    /// empty, look-ups stay off. The errors of the key accessors.
    void initKeyAccess(const std::string& labelData, const std::string& dataParser,
                       const std::string& labelPath, const std::string& keyPath);

    /// The value set's entry as stored; else the hook's answer; else, when the hook gives ""
    /// and look-ups are open, the keyed data file's value for the current label ("" when it
    /// has none). A failing look-up reaches the caller; the guard is put back on every way out.
    base::Json jobGet(std::string_view xpath) override;
    /// `jobGet` as a whole number: a number or a decimal text, truncated toward zero ("12.7"
    /// gives 12, "-3.9" gives -3). ValueError for anything else, "" and null included.
    std::int64_t jobGetInt(std::string_view xpath);

    void store(std::string_view name, const base::Json& value) override;
    /// KeyError for a name not in the value set, TypeError for a value that is no number.
    void inc(std::string_view name) override;

    /// Fills the keys of `producer.resolve` from the design named by the value set's "id":
    /// each key whose value is empty, zero or missing gets `jobGet` of its configured path,
    /// with that path's own entry removed first; then "labelSize" defaults to the design's page
    /// format. Nothing without "id"; without `producer.resolve` only "labelSize" is added.
    void handleResolve(const base::Config& config);

    /// The value set.
    base::JsonObject values;

    /// The job label of the last `prepareJsonLabel`; null before.
    label::JsonLabel* canvas() const { return run_.label(); }
    /// The run that draws the job label: `run().draw(*this)` draws one record, `run().finish()`
    /// gives the PDF.
    label::LabelRun& run() { return run_; }
    /// Whether keyed look-ups are off (also while one is being made).
    bool keyAccessPrevented() const { return preventKeyAccess_; }

protected:
    /// The values a caller offers besides the value set; "" (then the keyed data file is
    /// asked) unless a subclass says otherwise. Null makes the data field use its own
    /// fallback.
    virtual base::Json parmAccess(std::string_view xpath);
    /// The key of the current label: the design's key reference evaluated on the job label.
    virtual base::Json evalKey();

    std::vector<std::string> moreMembers() const override { return {"jobGetInt"}; }
    base::Json callMore(std::string_view member, const base::JsonArray& args) override;

private:
    ProducerServices services_;
    label::LabelRun run_;
    std::shared_ptr<const form::KeyAccess> keyAccessor_;
    bool preventKeyAccess_ = true;
};

/// A value as a whole number, parsed as `jobGetInt` does. ValueError for anything else.
std::int64_t truncatedInteger(const base::Json& value);

} // namespace dravo::production
