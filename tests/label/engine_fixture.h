#pragma once

#include "base/json.h"
#include "label/commands/command_forms.h"
#include "label/description/json_cmd_table.h"
#include "label/description/label_description.h"
#include "label/description/label_migration.h"
#include "pdf/page_format.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace dravo::testing {

/// Stored designs by id, as the design store would hand them over.
class StoredDesigns : public label::DesignSource {
public:
    std::map<std::string, std::string, std::less<>> stored;
    /// Called with the id before each read, on the reading thread: a test's probe.
    std::function<void(std::string_view)> onRead;
    std::optional<std::string> getDesignBlob(std::string_view id) override
    {
        if (onRead)
            onRead(id);
        const auto it = stored.find(id);
        return it == stored.end() ? std::nullopt : std::optional(it->second);
    }
};

/// The label engine's tables as a server builds them, with lookups and targets supported
/// unless a test says otherwise, and descriptions given as text migrated as the server does.
struct LabelEngine {
    explicit LabelEngine(label::LabelCommandSettings settings = {true, true})
        : kinds(forms, settings, formats)
    {
    }
    label::LabelDescription description() { return label::LabelDescription(services); }

    label::CommandForms forms;
    pdf::PageFormats formats{base::Json()};
    label::JsonCmdTable kinds;
    StoredDesigns designs;
    label::DescriptionServices services{
        kinds, &designs,
        [](std::string code) { return label::updateLabelDescription(std::move(code), {}); }};
};

} // namespace dravo::testing
