#include "wiki/wiki_page.h"

#include "base/json.h"
#include "base/text.h"
#include "designs/design_store.h"
#include "designs/visitor_space.h"
#include "net/http_server.h"
#include "store/model.h"
#include "web/response.h"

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

PageTooLarge::PageTooLarge(std::string_view pageId)
    : base::ValueError("the page " + std::string(pageId) + " is larger than " +
                       net::byteSize(designs::kMaxDesignBytes)),
      picture_(getMimeType(pageId).has_value())
{
}

void checkPageSize(const Wiki& page)
{
    const std::string_view id = page.id ? std::string_view(*page.id) : std::string_view();
    const std::string_view content =
        page.content ? std::string_view(*page.content) : std::string_view();
    if (getMimeType(id)) {
        checkPictureSize(id, imageSize(content));
        // Padding and line breaks stand for no byte of the picture, so they are bounded apart:
        // the text of the largest picture, with a line break of two characters every 64.
        constexpr std::size_t kEncoded = (designs::kMaxDesignBytes + 2) / 3 * 4;
        constexpr std::size_t kMaxText = kEncoded + 2 * ((kEncoded + 63) / 64);
        if (content.size() > kMaxText)
            throw PageTooLarge(id);
    } else if (content.size() > designs::kMaxDesignBytes) {
        throw PageTooLarge(id);
    }
}

void checkPictureSize(std::string_view pageId, std::size_t bytes)
{
    if (bytes > designs::kMaxDesignBytes)
        throw PageTooLarge(pageId);
}

void answerPageTooLarge(const web::Services& services, const web::Request& request,
                        web::Response& response, const PageTooLarge& error)
{
    const char* text = error.picture()
                           ? "The help picture is larger than a picture may be (at most "
                             "%(limit)s). Save it smaller."
                           : "The help page is larger than a page may be (at most %(limit)s). "
                             "Split it into several pages.";
    const std::string words =
        base::replaceAll(web::translated(services, request, text), "%(limit)s",
                         net::byteSize(designs::kMaxDesignBytes));
    if (request.headers().get("Accept", "").find("application/json") != std::string::npos) {
        response.clear();
        response.setStatus(413);
        response.setContentType("application/json");
        response.write(base::toJson(base::JsonObject{{"error", words}}));
    } else {
        response.error(413, words);
    }
}

std::int64_t pageBytes(const Wiki& page)
{
    // The page's name is anybody's text too, and the store keeps it five times: the key in the
    // row and in its two indexes, the id in the row and in its index. `VisitorSpace`'s pass
    // counts a stored page the same way.
    return designs::kRecordBytes + static_cast<std::int64_t>(page.content.value_or("").size() +
                                                             3 * page.key_name.value_or("").size() +
                                                             2 * page.id.value_or("").size());
}

void putPages(store::Database& db, std::vector<Wiki>& pages, designs::VisitorSpace* space,
              bool signedIn)
{
    // One block: the look at what the pages held, the charge and the store cannot be split by
    // another write of the same pages, and the charge counts with the commit.
    for (const Wiki& page : pages)
        checkPageSize(page);
    store::DbAccess block(db);
    std::int64_t growth = 0;
    for (const Wiki& page : pages) {
        growth += pageBytes(page);
        if (const std::optional<Wiki> old =
                store::getByKeyName<Wiki>(db, page.key_name.value_or("")))
            growth -= pageBytes(*old);
    }
    designs::VisitorSpace::Charge change =
        space ? space->chargePages(growth, signedIn) : designs::VisitorSpace::Charge();
    for (Wiki& page : pages)
        store::put(db, page);
    change.keep();
}

void removePage(store::Database& db, const std::string& id, designs::VisitorSpace* space)
{
    store::DbAccess block(db);
    const std::optional<Wiki> page = store::getByKeyName<Wiki>(db, id);
    if (!page)
        return;
    designs::VisitorSpace::Charge freed =
        space ? space->chargePages(-pageBytes(*page), true) : designs::VisitorSpace::Charge();
    store::remove(db, *page);
    freed.keep();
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

std::string imageBytes(std::string content)
{
    base::base64DecodeInPlace(content);
    return content;
}

std::size_t imageSize(std::string_view content)
{
    // Four characters of the alphabet stand for three bytes; line breaks and padding for none.
    std::size_t characters = 0;
    for (char c : content)
        if (c != '\n' && c != '\r' && c != '=')
            ++characters;
    return characters * 3 / 4;
}

} // namespace dravo::wiki
