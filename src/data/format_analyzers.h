#pragma once

#include "data/structure_analyzer.h"
#include "data/xls_util.h"

namespace dravo::data {

/// JSON samples: scalars become samples under their data paths (as the JSON job reader
/// names them), and every object and array at P the candidate P + "/". Strict UTF-8.
class JsonAnalyzer : public StructureAnalyzer {
public:
    using StructureAnalyzer::StructureAnalyzer;
    std::string_view formatName() const override { return "json"; }
    std::string extension() const override { return ".json"; }
    std::string_view mimeType() const override { return "application/json"; }
    void analyze(std::string_view sample) override;
};

/// Comma-separated samples, read as the CSV job reader reads them; every record must have
/// as many fields as the header. No candidate beyond the root.
class CsvAnalyzer : public StructureAnalyzer {
public:
    using StructureAnalyzer::StructureAnalyzer;
    std::string_view formatName() const override { return "csv"; }
    std::string extension() const override { return ".csv"; }
    std::string_view mimeType() const override { return "application/csv"; }
    void analyze(std::string_view sample) override;
};

/// XML samples: attributes and element texts (when an element has text) become samples,
/// every element path a candidate.
class XmlAnalyzer : public StructureAnalyzer {
public:
    using StructureAnalyzer::StructureAnalyzer;
    std::string_view formatName() const override { return "xml"; }
    std::string extension() const override { return ".xml"; }
    std::string_view mimeType() const override { return "text/xml"; }
    void analyze(std::string_view sample) override;
};

/// xls and xlsx samples: every sheet a candidate ("Orders/"), every column a data path
/// ("Orders/Qty") whose samples are its cells from row 1 down. The extension tells which of
/// the two the sample was.
class XlsAnalyzer : public StructureAnalyzer, public XlsUtil {
public:
    using StructureAnalyzer::StructureAnalyzer;
    std::string_view formatName() const override { return "xls"; }
    std::string extension() const override { return XlsUtil::extension(); }
    std::string_view mimeType() const override { return "application/vnd.ms-excel"; }
    void analyze(std::string_view sample) override;
};

/// ods samples, with the paths of the ods job reader.
class OdsAnalyzer : public StructureAnalyzer {
public:
    using StructureAnalyzer::StructureAnalyzer;
    std::string_view formatName() const override { return "ods"; }
    std::string_view mimeType() const override
    {
        return "application/vnd.oasis.opendocument.spreadsheet";
    }
    void analyze(std::string_view sample) override;
};

} // namespace dravo::data
