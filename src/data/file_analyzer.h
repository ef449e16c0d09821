#pragma once

#include "base/json.h"

#include <optional>
#include <string_view>

namespace dravo::base {
class Config;
}

namespace dravo::data {

/// Recognises a sample data file by letting the format analyzers try it in turn (XML, JSON,
/// CSV, xls and xlsx, ods) and answers the structure description of the first that reads it
/// whole. Without content, for text content that is no data file (a label design's code: pass
/// nothing), or when no format fits, the answer is the fallback description, whose format
/// name is empty. Holds nothing; safe to call from several threads.
class FileAnalyzer {
public:
    explicit FileAnalyzer(const base::Config& config) : config_(config) {}

    /// Fails only when the fallback fails, as when the configuration lacks the integration
    /// fields.
    base::Json analyze(std::optional<std::string_view> content) const;

private:
    const base::Config& config_;
};

} // namespace dravo::data
