#include "pdf/path.h"

#include "pdf/number.h"

#include <initializer_list>

namespace dravo::pdf {

namespace {

// Appends the operands and the operator whole, or nothing when an operand is not finite.
void append(std::string& ops, std::initializer_list<double> operands, const char* op)
{
    const std::size_t at = ops.size();
    try {
        for (double v : operands)
            appendOperand(ops, v);
    } catch (...) {
        ops.resize(at);
        throw;
    }
    ops += op;
}

} // namespace

void Path::moveTo(double x, double y)
{
    append(ops_, {x, y}, "m\n");
}

void Path::lineTo(double x, double y)
{
    append(ops_, {x, y}, "l\n");
}

void Path::curveTo(double x1, double y1, double x2, double y2, double x3, double y3)
{
    append(ops_, {x1, y1, x2, y2, x3, y3}, "c\n");
}

void Path::rect(double x, double y, double width, double height)
{
    append(ops_, {x, y, width, height}, "re\n");
}

void Path::close()
{
    ops_ += "h\n";
}

} // namespace dravo::pdf
