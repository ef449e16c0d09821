#pragma once

#include "web/request_handler.h"

#include <string>
#include <string_view>

namespace dravo::base {
class Registry;
}

namespace dravo::store {
class Database;
}
namespace dravo::designs {
class VisitorSpace;
}

namespace dravo::wiki {

/// The wiki archive of the pages whose id begins with `prefix` ("" for all): a zip file with a
/// deflated member a page, named by its page id, holding a picture's bytes or a text page's
/// Markdown, in the store's order. A page that cannot be written (a picture whose stored text
/// is not base64, a text page that is not UTF-8, an id the archive refuses) is logged and left
/// out. With no page it is the end record of an empty archive alone.
std::string exportWiki(store::Database& db, std::string_view prefix);

/// Stores every member of a wiki archive as a page, in the archive's order, each at once:
/// a picture member as its base64 text, any other as its text, which must be UTF-8 (a byte
/// order mark stays). An existing page keeps its `created` time. Names are read as the zip
/// format says (UTF-8 where flagged, code page 437 otherwise) and are only ever page ids. The
/// first member that fails (damaged, CRC mismatch, not UTF-8, unpacking to more than 64 MiB,
/// or to more than 512 MiB with the members before it) ends the import with ValueError;
/// the members before it stay stored. ValueError too for data that is no zip archive. Each
/// member is charged to `space`, when there is one (`putPages`): for somebody who is not
/// `signedIn` the member that would pass its budget ends the import so, with `web::OutOfRoom`.
/// `stored`, when given, counts the members stored as pages, also when the import fails.
void importWiki(store::Database& db, std::string_view archive,
                designs::VisitorSpace* space = nullptr, bool signedIn = true,
                std::size_t* stored = nullptr);
/// `importWiki` of the archive in the file at `path`. SystemError when it cannot be read.
void importWikiFile(store::Database& db, const std::string& path);

/// The download name of an archive made at the present local time:
/// "wiki-YYYY-MM-DD-HH-MM-SS.zip".
std::string downloadName();

/// "/wikiExport?prefix=P": the archive of the pages under P as a download.
class WikiExportHandler : public web::RequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
};

/// "/wikiImport" (multipart POST, file field `content`): imports the archive, then goes on to
/// the help start page. An archive that cannot be imported answers 400 with the reason.
class WikiImportHandler : public web::RequestHandler {
public:
    std::vector<std::string> byteParameters() const override { return {"content"}; }

protected:
    void post(const web::RouteArgs& args) override;
};

/// Registers "wiki.WikiExportHandler" and "wiki.WikiImportHandler".
void registerArchiveHandlers(base::Registry& registry);

} // namespace dravo::wiki
