/*
 * Holds the text of the 2 × 2 design that the generator tests share, with further label settings
 * spliced into it.
 */
#include "label/generator/generator_fixture.h"

namespace dravo::testing {

std::string gridDesign(const std::string& moreSettings)
{
    // `moreSettings` is raw JSON, one or more members without a leading comma; the comma is added
    // when there are any.
    return R"([{"type": "#Label", "form": {"label_page_format": "pt", "label_data_format": "csv",
        "label_page_width": "200", "label_page_height": "200", "label_count_x": "2",
        "label_count_y": "2")" +
           (moreSettings.empty() ? "" : ", " + moreSettings) + R"(}},
      {"type": "field", "position": {"top": 10, "left": 10, "width": 80, "height": 30},
       "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name"}}},
      {"type": "field", "position": {"top": 55, "left": 10, "width": 80, "height": 30},
       "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "$labelNo"}}}])";
}

} // namespace dravo::testing
