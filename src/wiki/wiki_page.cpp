#include "wiki/wiki_page.h"

#include "base/text.h"
#include "store/model.h"

#include <array>
#include <utility>

namespace dravo::wiki {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> graphics{{
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
}};

constexpr std::size_t kBase64Line = 76;

} // namespace

const store::Schema<Wiki>& Wiki::schema()
{
    using store::AutoNow;
    using store::AutoNowAdd;
    using store::NotIndexed;
    static const store::Schema<Wiki> s("Wiki", {
                                                   {"id", &Wiki::id},
                                                   {"created", &Wiki::created, AutoNowAdd},
                                                   {"lastUpdate", &Wiki::lastUpdate, AutoNow},
                                                   {"content", &Wiki::content, NotIndexed},
                                               });
    return s;
}

void createTables(store::Database& db)
{
    store::createTable(db, Wiki::schema());
}

std::optional<std::string> getMimeType(std::string_view pageId)
{
    std::size_t dot = pageId.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    std::string_view extension = pageId.substr(dot + 1);
    for (const auto& [name, type] : graphics)
        if (extension == name)
            return std::string(type);
    return std::nullopt;
}

std::string sidebarId(std::string_view pageId)
{
    std::size_t slash = pageId.rfind('/');
    std::string_view folder = slash == std::string_view::npos ? pageId : pageId.substr(0, slash);
    return std::string(folder) + "/sidebar.md";
}

std::string imageContent(std::string_view bytes)
{
    std::string encoded = base::base64Encode(bytes);
    std::string out;
    out.reserve(encoded.size() + encoded.size() / kBase64Line + 1);
    for (std::size_t at = 0; at < encoded.size(); at += kBase64Line) {
        out.append(encoded, at, kBase64Line);
        out += '\n';
    }
    return out;
}

std::string imageBytes(std::string_view content)
{
    return base::base64Decode(content);
}

} // namespace dravo::wiki
