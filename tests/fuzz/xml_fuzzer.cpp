// XML job data: the document reader with a handler that looks at everything, then the XML job
// reader over the same bytes.

#include "base/error.h"
#include "data/read_xml_job.h"
#include "data/xml_parser.h"
#include "fuzz/quiet_log.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace dravo;

namespace {

// Adding up the sizes uses every name, value and text the parser hands over. The views are read
// during the call and not kept, so the handler makes no demand on how long they live.
struct Counting : data::ContentHandler {
    std::size_t bytes = 0;
    void startElement(std::string_view name, const data::XmlAttributes& attrs) override
    {
        bytes += name.size();
        for (std::size_t i = 0; i < attrs.size(); ++i)
            bytes += attrs.name(i).size() + attrs.value(i).size();
    }
    void characters(std::string_view content) override { bytes += content.size(); }
    void endElement(std::string_view name) override { bytes += name.size(); }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dravo::fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        Counting handler;
        data::parseXml(text, handler);
    } catch (const base::Error&) {
    }
    // A block of its own, so that text refused by parseXml is still given to the job reader.
    try {
        data::ReadXmlJob reader;
        reader.setLabelPath("/orders/order/");
        std::size_t bytes = 0;
        // The callback holds a reference to the local counter, which outlives the parse() call
        // below. Path and callback are set before parsing because records are handed on while
        // parse() runs.
        reader.setCreateLabel([&](data::JobParser& r) {
            for (const auto& [path, value] : r.curParm())
                bytes += path.size() + value.str().size();
        });
        reader.parse(text);
    } catch (const base::Error&) {
    }
    return 0;
}
