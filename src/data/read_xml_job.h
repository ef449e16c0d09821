#pragma once

#include "data/job_parser.h"
#include "data/xml_parser.h"

#include <optional>
#include <vector>

namespace dravo::data {

/// XML job data. Data paths: the document is "/", element E inside the element at P is
/// P + E + "/", attribute A of it P + E + "/@" + A; an element's own character data, joined
/// across its children and untrimmed, is kept under its path when it ends ("None" when it has
/// none). Every element at the label path is one record; a record sees what was stored before
/// it started and everything inside it, and after its hook the values are put back as they
/// were when it started. Records are handed on while the document is read, so those before a
/// fault are made before the fault's error.
class ReadXmlJob : public JobParser, private ContentHandler {
public:
    void parse(std::string_view data) override;

private:
    void startDocument() override;
    void startElement(std::string_view name, const XmlAttributes& attrs) override;
    void characters(std::string_view content) override;
    void endElement(std::string_view name) override;

    std::string curPath_;
    std::optional<std::string> curValue_;
    std::vector<std::size_t> path_; // lengths of the enclosing elements' paths
    std::vector<std::optional<std::string>> value_;
    std::vector<Snapshot> parm_;
};

} // namespace dravo::data
