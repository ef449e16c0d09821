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

/// A page larger than a label design may be (`designs::kMaxDesignBytes`): a text page longer
/// than that, or a picture of more image bytes. Nothing of it was stored. Drawing a text page
/// takes many times its length in memory, showing a picture its size; pages stored before stay
/// readable.
class PageTooLarge : public base::ValueError {
public:
    explicit PageTooLarge(std::string_view pageId);

    /// Whether the page is a picture (see `getMimeType`).
    bool picture() const { return picture_; }

private:
    bool picture_;
};

/// Throws PageTooLarge when `page` is larger than `designs::kMaxDesignBytes`: a text page by its
/// length, a picture by the bytes that its content stands for.
void checkPageSize(const Wiki& page);
/// Throws PageTooLarge when the picture `pageId` of `bytes` image bytes is larger than
/// `designs::kMaxDesignBytes`: the check before its bytes are turned into a page.
void checkPictureSize(std::string_view pageId, std::size_t bytes);

/// Answers `error`: 413, with the limit in the words of the request's language, as JSON
/// (`{"error": words}`) for a caller that accepts it.
void answerPageTooLarge(const web::Services& services, const web::Request& request,
                        web::Response& response, const PageTooLarge& error);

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
/// The bytes of a stored picture, decoded where `content` stands (pass it moved to take no
/// second buffer); line breaks are passed over. Throws ValueError for text that is not base64.
std::string imageBytes(std::string content);
/// How many image bytes the stored picture `content` stands for, without decoding it.
std::size_t imageSize(std::string_view content);

} // namespace dravo::wiki
