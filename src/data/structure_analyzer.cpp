/*
 * Collects the data paths, sample texts and label path candidates of one sample, then describes
 * them as JSON. The constructor seeds the entries that every description carries. After that,
 * paths arrive through addStruct, store and storeText, which count what they add through keep
 * before holding it. getStruct sorts copies, so it changes nothing and can be called again.
 */
#include "data/structure_analyzer.h"

#include "base/config.h"
#include "base/error.h"
#include "base/format.h"
#include "data/text_form.h"

#include <algorithm>

namespace dravo::data {

StructureAnalyzer::StructureAnalyzer(const base::Config& config, std::size_t maxSamples)
    : maxSamples_(maxSamples)
{
    const base::Json& fields = config.at("deviceIntegration.integrationFields");
    struct_.push_back("");
    known_.insert("");
    result_[""] = {""};
    for (const char* system : {"$pageNo", "$recordNo", "$labelNo", "$labelItemNo"})
        result_[system] = {"1", "10", "100", "1000"};
    if (!fields.isObject())
        return;
    // Assignment replaces an entry of the same name, so a configured "$pageNo" would override the
    // samples seeded above. A value that is no array becomes a single sample: 5 gives {"5"}. Seeds
    // are neither counted by keep nor cut to maxSamples_.
    for (const auto& [name, samples] : fields.members()) {
        std::vector<std::string> texts;
        if (samples.isArray())
            for (const base::Json& s : samples.items())
                texts.push_back(textForm(s));
        else
            texts.push_back(textForm(samples));
        result_[name] = std::move(texts);
    }
}

void StructureAnalyzer::keep(std::size_t bytes)
{
    // The total is never lowered, so once one call has failed, later calls fail too.
    kept_ += bytes;
    if (kept_ > kMaxKept)
        throw base::ValueError(base::format(
            "the sample's paths and values pass {} MiB: it is too deeply nested to describe",
            kMaxKept >> 20));
}

void StructureAnalyzer::addStruct(std::string_view path)
{
    if (known_.contains(path))
        return;
    // Counted twice because known_ and struct_ each hold a copy of the path.
    keep(2 * path.size());
    known_.insert(std::string(path));
    struct_.emplace_back(path);
}

void StructureAnalyzer::store(std::string_view path, const base::Json& value)
{
    storeText(path, textForm(value));
}

void StructureAnalyzer::storeText(std::string_view path, std::string text)
{
    auto it = result_.find(path);
    if (it == result_.end()) {
        keep(path.size() + text.size());
        result_.emplace(std::string(path), std::vector<std::string>{std::move(text)});
        return;
    }
    auto& samples = it->second;
    // Seeded samples count here too: with a limit of 4, "$pageNo" takes no more.
    if (samples.size() >= maxSamples_ ||
        std::find(samples.begin(), samples.end(), text) != samples.end())
        return;
    keep(text.size());
    samples.push_back(std::move(text));
}

base::Json StructureAnalyzer::getStruct() const
{
    base::JsonArray values;
    values.reserve(result_.size());
    for (const auto& [path, samples] : result_) {
        // Samples sort as text, not as numbers, so "10" comes before "9".
        std::vector<std::string> sorted = samples;
        std::sort(sorted.begin(), sorted.end());
        base::JsonArray pair;
        pair.reserve(2);
        pair.emplace_back(path);
        pair.emplace_back(base::JsonArray(sorted.begin(), sorted.end()));
        values.emplace_back(std::move(pair));
    }
    std::vector<std::string> candidates = struct_;
    std::sort(candidates.begin(), candidates.end());
    return base::Json(base::JsonObject{
        {"formatName", base::Json(formatName())},
        {"values", base::Json(std::move(values))},
        {"struct", base::Json(base::JsonArray(candidates.begin(), candidates.end()))},
        {"extension", base::Json(extension())},
        {"mimeType", base::Json(mimeType())},
    });
}

} // namespace dravo::data
