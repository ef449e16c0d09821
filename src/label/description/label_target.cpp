/*
 * Writes a page set-up field by field into the canvas and keeps the whole of it in `setup_`, from
 * which the settings not copied, such as `labelPath` and `counterPath`, are read. `geometry` reads
 * the canvas itself, so it follows later size changes.
 */
#include "label/description/label_target.h"

#include "label/canvas/label.h"

namespace dravo::label {

LabelGeometry LabelTarget::geometry() const
{
    return {canvas_.xSize, canvas_.ySize, canvas_.xPageSize, canvas_.yPageSize};
}

void LabelTarget::setUp(const PageSetup& setup)
{
    setup_ = setup;
    canvas_.xPageSize = setup.xPageSize;
    canvas_.yPageSize = setup.yPageSize;
    canvas_.pageSize = {setup.xPageSize, setup.yPageSize};
    canvas_.dimensions = setup.dimensions;
    canvas_.xSize = setup.xSize;
    canvas_.ySize = setup.ySize;
    canvas_.xOffset = setup.xOffset;
    canvas_.yOffset = setup.yOffset;
    canvas_.dataParser = setup.dataParser;
    canvas_.labelData = setup.labelData;
}

void LabelTarget::setResolution(double dpi)
{
    canvas_.resolution = dpi;
}

} // namespace dravo::label
