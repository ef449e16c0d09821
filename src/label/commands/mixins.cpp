#include "label/commands/mixins.h"

#include "base/error.h"
#include "base/text.h"
#include "form/form.h"
#include "label/canvas/label.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace dravo::label {

namespace {

double component(std::int64_t value)
{
    return std::clamp(static_cast<double>(value) / 255.0, 0.0, 1.0);
}

} // namespace

pdf::Rgb ColorControl::parse(const base::Json& color)
{
    if (!color.isText())
        throw base::ValueError("a colour is six hexadecimal digits, not " + base::toJson(color));
    std::string_view s = base::trim(color.text());
    const auto refuse = [&] {
        return base::ValueError("\"" + color.text() + "\" is no colour of six hexadecimal digits");
    };
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.remove_prefix(2);
    if (s.empty())
        throw refuse();
    // The low 64 bits decide green and blue in two's complement; red needs only to know
    // whether the number passes 255 << 16, so longer numbers need not be kept whole.
    std::uint64_t low = 0;
    bool large = false;
    for (char c : s) {
        const int d = base::hexDigitValue(c);
        if (d < 0)
            throw refuse();
        if (low >> 60)
            large = true;
        low = (low << 4) | static_cast<std::uint64_t>(d);
    }
    if (negative) {
        // The number's two's complement: its red part is negative and clamps to 0.
        const std::uint64_t bits = ~low + 1;
        return {0.0, component(static_cast<std::int64_t>((bits >> 8) & 255)),
                component(static_cast<std::int64_t>(bits & 255))};
    }
    const std::int64_t red =
        large || (low >> 16) > 255 ? 256 : static_cast<std::int64_t>(low >> 16);
    return {component(red), component(static_cast<std::int64_t>((low >> 8) & 255)),
            component(static_cast<std::int64_t>(low & 255))};
}

void ColorControl::useColor(const form::Form& command, Label& canvas)
{
    canvas.setColor(parse(command.get("color")));
}

} // namespace dravo::label
