#pragma once

#include "base/config.h"
#include "font/font_catalogue.h"
#include "label/engine_fixture.h"
#include "label/generator/label_generator.h"

#include <string>
#include <vector>

namespace dravo::testing {

/// What a label generator needs, as a server builds it: the engine's tables, stored designs,
/// a font catalogue and a configuration whose previews are made in process.
struct GeneratorFixture {
    explicit GeneratorFixture(std::string converter = "standalone.pdfiumpreview.PDFiumPreview")
        : config(base::Json(base::JsonObject{
              {"converter", base::Json(base::JsonObject{{"function", converter}})}}))
    {
    }

    label::ProduceResult produce(const label::ProduceArgs& args)
    {
        return label::LabelGenerator(services).produce(args);
    }

    LabelEngine engine;
    font::FontCatalogue catalogue{std::vector<std::string>{}};
    base::Config config;
    label::GeneratorServices services{config, catalogue, engine.services};
};

/// A design of 2 × 2 labels of 100 points on a page of 200, its records read from CSV, each
/// label showing the record's "name" at the top and its label number below.
std::string gridDesign(const std::string& moreSettings = "");

} // namespace dravo::testing
