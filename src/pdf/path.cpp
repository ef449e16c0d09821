#include "pdf/path.h"

#include "pdf/number.h"

namespace dravo::pdf {

void Path::moveTo(double x, double y)
{
    appendOperand(ops_, x);
    appendOperand(ops_, y);
    ops_ += "m\n";
}

void Path::lineTo(double x, double y)
{
    appendOperand(ops_, x);
    appendOperand(ops_, y);
    ops_ += "l\n";
}

void Path::curveTo(double x1, double y1, double x2, double y2, double x3, double y3)
{
    for (double v : {x1, y1, x2, y2, x3, y3})
        appendOperand(ops_, v);
    ops_ += "c\n";
}

void Path::rect(double x, double y, double width, double height)
{
    for (double v : {x, y, width, height})
        appendOperand(ops_, v);
    ops_ += "re\n";
}

void Path::close()
{
    ops_ += "h\n";
}

} // namespace dravo::pdf
