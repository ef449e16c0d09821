#include "wiki/wiki_archive.h"

#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/registry.h"
#include "base/text.h"
#include "base/zip_reader.h"
#include "base/zip_writer.h"
#include "designs/visitor_space.h"
#include "store/model.h"
#include "web/identity.h"
#include "wiki/wiki_handlers.h"
#include "wiki/wiki_page.h"

#include <algorithm>
#include <ctime>
#include <set>

namespace dravo::wiki {

namespace {

base::Logger& log()
{
    return base::logger("wiki");
}

/// What an archive may unpack to, a member and all together: a small upload must not fill the
/// server's memory.
constexpr std::size_t kMaxMember = std::size_t(64) << 20;
constexpr std::size_t kMaxTotal = std::size_t(512) << 20;
/// What one write of an import stores at most.
constexpr std::size_t kBatchPages = 256;
constexpr std::size_t kBatchBytes = std::size_t(8) << 20;

} // namespace

std::string exportWiki(store::Database& db, std::string_view prefix)
{
    base::ZipWriter archive;
    for (const Wiki& page : store::Query<Wiki>(db).all()) {
        const std::string id = page.id.value_or("");
        if (!std::string_view(id).starts_with(prefix))
            continue;
        try {
            const std::string& content = page.content ? *page.content : std::string();
            // A post can store bytes that are not UTF-8; as a member they would end every
            // import of the archive there.
            if (!getMimeType(id) && !base::isValidUtf8(content))
                throw base::ValueError("the page is not UTF-8 text");
            archive.add(id, getMimeType(id) ? imageBytes(content) : content);
        } catch (const std::exception&) {
            log().exception("{}", id);
        }
    }
    return archive.finish();
}

void importWiki(store::Database& db, std::string_view data, designs::VisitorSpace* space,
                bool signedIn, std::size_t* stored)
{
    std::size_t ignored = 0;
    std::size_t& count = stored ? *stored : ignored;
    count = 0;
    if (data.empty())
        throw base::ValueError("the upload is empty");
    base::ZipReader archive = base::ZipReader::fromMemory(data);
    std::vector<std::string> names = archive.strictNames();
    // Pages are stored a few at a time, each few in one write: an archive of many small pages
    // costs a commit a few, not a commit a page. A failure of a few is found again page by
    // page, so that the pages before the one that fails stay stored.
    std::vector<Wiki> batch;
    std::set<std::string> batchNames; // a name met again is stored after the one before
    std::size_t batchBytes = 0;
    const auto flush = [&] {
        if (batch.empty())
            return;
        std::vector<Wiki> pages = std::move(batch);
        batch.clear();
        batchNames.clear();
        batchBytes = 0;
        if (pages.size() == 1) {
            putPages(db, pages, space, signedIn);
            ++count;
            return;
        }
        try {
            putPages(db, pages, space, signedIn);
            count += pages.size();
        } catch (const std::exception&) {
            for (Wiki& page : pages) {
                std::vector<Wiki> one{std::move(page)};
                putPages(db, one, space, signedIn);
                ++count;
            }
        }
    };
    std::size_t total = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        std::string member;
        try {
            member = archive.readAt(i, std::min(kMaxMember, kMaxTotal - total));
            total += member.size();
            if (getMimeType(name)) {
                checkPictureSize(name, member.size());
                member = imageContent(member);
            } else if (!base::isValidUtf8(member)) {
                throw base::ValueError("member " + std::to_string(i + 1) + " is not UTF-8 text");
            }
        } catch (...) {
            flush();
            throw;
        }
        if (batchNames.contains(name))
            flush();
        std::optional<Wiki> page = store::getByKeyName<Wiki>(db, name);
        if (!page) {
            page.emplace();
            page->key_name = name;
            page->id = name;
        }
        page->content = std::move(member);
        batchBytes += page->content->size();
        batch.push_back(std::move(*page));
        batchNames.insert(name);
        if (batch.size() >= kBatchPages || batchBytes >= kBatchBytes)
            flush();
    }
    flush();
}

void importWikiFile(store::Database& db, const std::string& path)
{
    importWiki(db, base::readFile(path));
}

std::string downloadName()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &local);
    return std::string("wiki-") + stamp + ".zip";
}

void WikiExportHandler::get(const web::RouteArgs&)
{
    std::string archive = exportWiki(service<store::Database>(), request().get("prefix"));
    response().setContentType("application/zip");
    response().markAsContent();
    response().headers().set("Content-Disposition",
                             "attachment; filename=\"" + downloadName() + "\"");
    response().write(archive);
}

void WikiImportHandler::post(const web::RouteArgs&)
{
    // Read where it arrived: a large archive is not copied into memory.
    const std::string_view archive = request().findBytesView("content").value_or("");
    std::size_t stored = 0;
    try {
        const web::Identity* identity = services().find<web::Identity>();
        importWiki(service<store::Database>(), archive, services().find<designs::VisitorSpace>(),
                   identity && identity->currentUser(request(), response()).has_value(), &stored);
    } catch (const PageTooLarge& e) {
        log().warning("Wiki import refused: {}", e.what());
        answerPageTooLarge(services(), request(), response(), e);
        return;
    } catch (const base::ValueError& e) {
        log().warning("Wiki import refused after {} pages: {}", stored, e.what());
        // The pages before the member at fault stay stored: the answer says so, or the person
        // who imports takes the archive for refused whole.
        const std::string words =
            stored == 0 ? web::translated(services(), request(),
                                          "The archive cannot be imported: %(reason)s")
                        : base::replaceAll(
                              web::translated(services(), request(),
                                              "The archive was imported only in part: its first "
                                              "%(count)s members are stored as pages, the rest "
                                              "not: %(reason)s"),
                              "%(count)s", std::to_string(stored));
        web::answerRefusal(services(), request(), response(), 400,
                           base::replaceAll(words, "%(reason)s", e.what()));
        return;
    }
    response().redirect(headerSafe(service<base::Config>().text("templates.globals.projectHelp")));
}

void registerArchiveHandlers(base::Registry& registry)
{
    registry.add<web::HandlerFactory>("wiki.WikiExportHandler",
                                      web::handlerFactory<WikiExportHandler>());
    registry.add<web::HandlerFactory>("wiki.WikiImportHandler",
                                      web::handlerFactory<WikiImportHandler>());
}

} // namespace dravo::wiki
