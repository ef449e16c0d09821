#pragma once

#include "base/json.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::base {
class Config;
}

namespace dravo::data {

/// What one analysis of a sample data file collects: every data path with up to
/// `maxSamples` distinct sample texts, and the label path candidates. Every description also
/// lists the root "", the system fields "$pageNo", "$recordNo", "$labelNo" and
/// "$labelItemNo", and the integration fields of `deviceIntegration.integrationFields`.
///
/// A format analyzer adds `analyze`, which fails with an error when the sample is not in its
/// format. One analyzer serves one analysis on one thread.
class StructureAnalyzer {
public:
    /// AttributeError when the configuration lacks `deviceIntegration.integrationFields`.
    explicit StructureAnalyzer(const base::Config& config, std::size_t maxSamples = 20);
    virtual ~StructureAnalyzer() = default;

    virtual std::string_view formatName() const { return "Unknown"; }
    virtual std::string extension() const { return ""; }
    virtual std::string_view mimeType() const { return "application/octet-stream"; }

    /// Reads the whole sample; an error when it is not in this analyzer's format.
    virtual void analyze(std::string_view sample) = 0;

    /// The most bytes of paths, samples and candidates that one analysis keeps. Deep nesting
    /// repeats every ancestor in each path and each container's printed form, so that a few
    /// megabytes of sample would otherwise be kept as gigabytes.
    static constexpr std::size_t kMaxKept = std::size_t(64) << 20;

    /// Lists a label path candidate once.
    void addStruct(std::string_view path);
    /// Keeps the text form of `value` as a sample of `path`: a new path always takes it, a
    /// known one while it has fewer than `maxSamples` and not that text already. Both fail
    /// with ValueError once the analysis keeps more than `kMaxKept`.
    void store(std::string_view path, const base::Json& value);
    void storeText(std::string_view path, std::string text);

    /// {"formatName", "values": [[path, [samples]], ...], "struct", "extension", "mimeType"},
    /// paths, samples and candidates ordered by their UTF-8 bytes.
    base::Json getStruct() const;

private:
    /// Counts `bytes` more kept against `kMaxKept`.
    void keep(std::size_t bytes);

    std::size_t maxSamples_;
    std::size_t kept_ = 0;
    std::vector<std::string> struct_;
    std::set<std::string, std::less<>> known_;
    std::map<std::string, std::vector<std::string>, std::less<>> result_;
};

/// The description when no format fits: an empty format name and only the seeded entries.
class DummyAnalyzer : public StructureAnalyzer {
public:
    using StructureAnalyzer::StructureAnalyzer;
    std::string_view formatName() const override { return ""; }
    void analyze(std::string_view) override {}
};

} // namespace dravo::data
