#pragma once

#include "data/job_parser.h"

#include <memory>

namespace dravo::data {

/// JSON job data. Data paths: the root is "", member K of the node at P is P + "@" + K, and
/// every element of the array at P is P + "/". Every node at the label path is one record; a
/// record sees what was stored before its node was entered and everything inside it, and
/// after its hook the values are put back as they were when the node was entered.
///
/// Bytes that are not UTF-8 are dropped, as is a leading byte-order mark. Containers are kept
/// in their printed form, which is made only when someone reads it.
class ReadJsonJob : public JobParser {
public:
    void parse(std::string_view data) override;

    /// Walks `node` at `path` and everything below it. `document` owns `node`.
    void analyzeStruct(std::string& path, const base::Json& node,
                       const std::shared_ptr<const base::Json>& document);
};

/// The bytes as UTF-8 text with every ill-formed sequence and a leading byte-order mark left
/// out.
std::string lenientUtf8(std::string_view bytes);

} // namespace dravo::data
