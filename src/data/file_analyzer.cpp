/*
 * Tries the format analyzers in turn and returns the structure from the first that accepts the
 * sample, or else the dummy analyzer's. An analyzer rejects a sample by throwing, and each attempt
 * makes a new one, so whatever a failed attempt had gathered is dropped with it.
 */
#include "data/file_analyzer.h"

#include "base/config.h"
#include "data/format_analyzers.h"

#include <memory>

namespace dravo::data {

namespace {

template <class Analyzer>
std::unique_ptr<StructureAnalyzer> attempt(const base::Config& config, std::string_view sample)
{
    try {
        auto analyzer = std::make_unique<Analyzer>(config);
        analyzer->analyze(sample);
        return analyzer;
    } catch (const std::exception&) {
        return nullptr; // not this format: the next one tries
    }
}

} // namespace

base::Json FileAnalyzer::analyze(std::optional<std::string_view> content) const
{
    if (content) {
        std::string_view sample = *content;
        std::unique_ptr<StructureAnalyzer> chosen;
        // The order matters: {"a":1} would also pass as a CSV header of one field, so JSON must be
        // tried before CSV.
        if (!(chosen = attempt<XmlAnalyzer>(config_, sample)) &&
            !(chosen = attempt<JsonAnalyzer>(config_, sample)) &&
            !(chosen = attempt<CsvAnalyzer>(config_, sample)) &&
            !(chosen = attempt<XlsAnalyzer>(config_, sample)))
            chosen = attempt<OdsAnalyzer>(config_, sample);
        if (chosen)
            return chosen->getStruct();
    }
    return DummyAnalyzer(config_).getStruct();
}

} // namespace dravo::data
