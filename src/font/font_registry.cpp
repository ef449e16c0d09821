#include "base/text.h"
#include "font/font.h"
#include "font/standard_font.h"

#include <map>
#include <mutex>

namespace dravo::font {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const Font>, std::less<>> fonts;
};

Registry& registry()
{
    static Registry r;
    return r;
}

} // namespace

double Font::stringWidth(std::string_view text, double size) const
{
    double units = 0;
    base::forEachCodePoint(text, [&](char32_t c) { units += advance(c); });
    return units * size / 1000.0;
}

double Font::stringWidth(std::u32string_view text, double size) const
{
    double units = 0;
    for (char32_t c : text)
        units += advance(c);
    return units * size / 1000.0;
}

std::shared_ptr<const Font> findFont(std::string_view name)
{
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.fonts.find(name);
        if (it != r.fonts.end())
            return it->second;
    }
    return StandardFont::shared(name);
}

void registerFont(std::shared_ptr<const Font> font)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::string name = font->name();
    r.fonts.try_emplace(std::move(name), std::move(font));
}

} // namespace dravo::font
