#pragma once

#include "design_fixture.h"
#include "designs/dependency.h"
#include "designs/design_content.h"
#include "designs/label_migration.h"
#include "font/font_catalogue.h"
#include "label/commands/command_forms.h"
#include "label/description/json_cmd_table.h"
#include "label/description/label_description.h"
#include "label/generator/label_generator.h"
#include "label/generator/parallel_label_generator.h"
#include "pdf/page_format.h"

#include <memory>
#include <string>

namespace dravo::testing {

/// The design store's configuration with previews made in process and productions on the
/// calling thread.
inline base::Json tryOutConfig()
{
    base::Json tree = designConfig();
    tree["converter"] =
        base::parseJson(R"({"function": "standalone.pdfiumpreview.PDFiumPreview"})");
    tree["processor"] = base::parseJson(R"({"count": 0, "maxTasks": null})");
    tree["deviceIntegration"] =
        base::parseJson(R"({"integrationFields": {"printerName": ["Zebra"]}})");
    tree["lookup"] = base::parseJson(R"({"supported": true})");
    tree["reference"] = base::parseJson(R"({"supported": true})");
    return tree;
}

/// A design server that also draws labels: the label engine reads the server's own stores, as
/// a running server's does, and the job generator produces on the calling thread.
class TryOutServer : public DesignServer {
public:
    TryOutServer() : DesignServer(tryOutConfig())
    {
        services.provide(description);
        services.provide(kinds);
        services.provide<designs::DependencyWalk>(walk);
        services.provide(generator);
    }

    /// Reads designs through the server's read path.
    struct StoreSource : label::DesignSource {
        explicit StoreSource(designs::DesignContent content) : content(std::move(content)) {}
        std::optional<std::string> getDesignBlob(std::string_view id) override
        {
            return content.getDesignBlob(id);
        }
        designs::DesignContent content;
    };

    /// Stores a label design of `owner` with description `code`.
    records::Design addDesign(const std::string& id, const std::string& owner,
                              const std::string& code, const std::string& parent = "")
    {
        records::Design d = add(id, owner, records::design_status::Design, parent);
        d.code = code;
        store::put(db, d);
        return d;
    }

    StoreSource source{designs::DesignContent(config, db, blobs, cache)};
    label::CommandForms forms;
    pdf::PageFormats formats{base::Json()};
    label::JsonCmdTable kinds{forms, label::LabelCommandSettings{true, true}, formats};
    label::DescriptionServices description{
        kinds, &source, [this](std::string code) {
            return designs::updateLabelDescription(code, config).value_or(std::string());
        }};
    designs::DescriptionWalk walk{description};
    font::FontCatalogue catalogue{std::vector<std::string>{}};
    label::GeneratorServices generatorServices{config, catalogue, description};
    label::ParallelLabelGenerator generator{
        config,
        [this](const label::ProduceArgs& args) {
            return label::doGenerate(
                [this](const label::ProduceArgs& a) {
                    return label::LabelGenerator(generatorServices).produce(a);
                },
                args);
        },
        label::GeneratorPoolSettings{}};
};

/// A label of 50 x 30 mm showing `text` and a Code 128 symbol of `code`.
inline std::string sampleLabel(const std::string& text, const std::string& code)
{
    return R"([{"type": "#Label", "form": {"name": "Sample", "label_page_format": "mm",
        "label_page_width": "50", "label_page_height": "30", "label_resolution": "300"}},
      {"type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 30},
       "form": {"name": "t", "font": "Helvetica", "fontSize": "12",
                "data": {"type": "static", "value": ")" +
           text + R"("}}},
      {"type": "bar", "position": {"top": 40, "left": 5, "width": 90, "height": 55},
       "form": {"name": "b", "barcodeType": "Code-128", "humanReadable": "NO",
                "data": {"type": "static", "value": ")" +
           code + R"("}}}])";
}

} // namespace dravo::testing
