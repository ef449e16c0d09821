#pragma once

#include "web/json_request_handler.h"

namespace dravo::base {
class Registry;
}

namespace dravo::designs {

/// "/dataParser?id=": the structure description of a design's data file, for the design
/// editor. Needs no sign-in. The description is kept in the memory cache (namespace
/// "FileAnalyzer", by design id, no expiry) once content was read, so later requests are
/// answered without reading the file; a save of the spreadsheet editor and an upload replace
/// or drop the entry. Without readable content (no id, an unknown id, a label design) the
/// answer is the fallback description, worked out afresh each time.
class DataParserHandler : public web::JsonRequestHandler {
public:
    DataParserHandler() { cacheable = false; }

protected:
    base::Json proc() override;
};

/// The memory-cache namespace of structure descriptions.
inline constexpr const char* kAnalyzerCache = "FileAnalyzer";

/// Registers `DataParserHandler` under "dataparser.DataParserHandler".
void registerDataParserHandler(base::Registry& registry);

} // namespace dravo::designs
