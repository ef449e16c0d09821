#include "base/crypto.h"
#include "base/text.h"
#include "font/embedded_font.h"
#include "font/font.h"
#include "font/standard_font.h"

#include <map>
#include <mutex>

namespace dravo::font {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const Font>, std::less<>> fonts;
    /// The fonts of replaceable files by name and content digest. The font a name gives now is
    /// held by `fonts`; one replaced since is found again while a document still holds it.
    std::map<std::pair<std::string, std::string>, std::weak_ptr<const Font>> byContent;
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

std::shared_ptr<const Font> registerFontContent(const std::string& name, std::string data)
{
    Registry& r = registry();
    std::pair<std::string, std::string> key{name, base::sha256(data)};
    std::shared_ptr<const Font> font;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.byContent.find(key);
        if (it != r.byContent.end())
            font = it->second.lock();
    }
    // Loaded outside the lock: a second thread that loads the same file meanwhile takes
    // whichever font was entered first.
    if (!font)
        font = EmbeddedFont::load(name, std::move(data));
    std::lock_guard lock(r.mutex);
    std::weak_ptr<const Font>& entry = r.byContent[key];
    if (std::shared_ptr<const Font> entered = entry.lock())
        font = std::move(entered);
    else
        entry = font;
    r.fonts.insert_or_assign(name, font);
    // Entries whose font no one holds any more go with the next registration.
    std::erase_if(r.byContent, [](const auto& e) { return e.second.expired(); });
    return font;
}

} // namespace dravo::font
