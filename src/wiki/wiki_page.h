#pragma once

#include "base/clock.h"
#include "base/error.h"
#include "store/database.h"
#include "store/schema.h"
#include "web/request_handler.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::designs {
class VisitorSpace;
}

namespace dravo::wiki {

/// One help page or picture, keyed by its page id: a path of folders and a name joined by "/"
/// ("howto/printing", "howto/sidebar.md", "img/logo.png"). An id whose extension is one of
/// `getMimeType`'s names a picture, whose `content` is its bytes as base64 text (see
/// `imageContent`); every other id names a text page, whose `content` is its Markdown.
struct Wiki : store::Record {
    /// The page id, the same text as the key.
    std::optional<std::string> id;
    std::optional<base::DateTime> created = base::DateTime::now();
    std::optional<base::DateTime> lastUpdate = base::DateTime::now();
    std::optional<std::string> content;

    static const store::Schema<Wiki>& schema();
};

/// Creates or completes the table of the help pages.
void createTables(store::Database& db);

/// A text page longer than a label design may be (`designs::kMaxDesignBytes`): nothing of it
/// was stored. Drawing a page takes many times its length in memory; pages stored before stay
/// readable.
class PageTooLarge : public base::ValueError {
public:
    explicit PageTooLarge(std::string_view pageId);
};

/// Throws PageTooLarge when `page` is a text page longer than `designs::kMaxDesignBytes`.
void checkPageSize(const Wiki& page);

/// The refusal of a text page longer than `designs::kMaxDesignBytes`: 413, with the limit in
/// the words of the request's language.
web::HttpError pageTooLarge(const web::Services& services, const web::Request& request);

/// What `page` counts for in the space that the server keeps for help pages and visitors'
/// designs: the record's cost, its content, and its name as often as the store keeps it.
std::int64_t pageBytes(const Wiki& page);

/// Stores the pages of `pages` in place of those with their ids, in one write block, and
/// charges what they grow by to `space` (when there is one): somebody who is not `signedIn`
/// past its budget is refused with `web::OutOfRoom`, and nothing is stored.
void putPages(store::Database& db, std::vector<Wiki>& pages, designs::VisitorSpace* space,
              bool signedIn);
/// Removes the page `id` when there is one, which frees what it counted for in `space`.
void removePage(store::Database& db, const std::string& id, designs::VisitorSpace* space);

/// The media type under which a picture page is served ("image/png", "image/gif",
/// "image/jpeg"), or nothing for a text page. Only the lower-case extensions png, gif, jpg and
/// jpeg name pictures: the text after the id's last ".".
std::optional<std::string> getMimeType(std::string_view pageId);

/// The id of the sidebar page that a page shows beside it: the page's folder followed by
/// "/sidebar.md". An id without "/" is its own folder ("start" has "start/sidebar.md").
std::string sidebarId(std::string_view pageId);

/// Picture bytes as stored: base64 with a line feed after every 76 characters and after the
/// last one (nothing for no bytes).
std::string imageContent(std::string_view bytes);
/// The bytes of a stored picture; line breaks are passed over. Throws ValueError for text
/// that is not base64.
std::string imageBytes(std::string_view content);

} // namespace dravo::wiki
