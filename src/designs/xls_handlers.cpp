#include "designs/xls_handlers.h"

#include "base/busy.h"
#include "base/error.h"
#include "base/log.h"
#include "base/registry.h"
#include "base/stop_signal.h"
#include "base/text.h"
#include "base/thread_heap.h"
#include "data/spreadsheet_grid.h"
#include "data/workbook_turns.h"
#include "data/xls_util.h"
#include "data/xls_writer.h"
#include "designs/data_parser_handler.h"
#include "designs/design_content.h"
#include "designs/design_store.h"
#include "designs/identity.h"
#include "form/key_access.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/database.h"
#include "store/memory_cache.h"
#include "store/query.h"
#include "web/request_handler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace dravo::designs {

namespace {

using records::Design;

/// The most values of a grid update: the cells of the largest grid that the editor shows, with
/// each row's object and key, the descriptions of the columns and the update's own members.
/// Read values take many times the bytes of their text, so more is refused before it is read.
constexpr std::size_t kMaxUpdateValues = data::SpreadsheetGrid::kMaxCells +
                                         2 * data::XlsWriter::kMaxRows +
                                         8 * data::XlsWriter::kMaxColumns + 16;

using data::kHeldPerStoredByte;
using data::kTurnBudget;
using data::workbookTurns;

/// The bytes of the data file's content that blob `key` holds; 0 without one.
std::size_t fileBytes(store::BlobStore& blobs, const std::optional<std::string>& key)
{
    if (!key || key->empty())
        return 0;
    const std::optional<store::BlobInfo> info = blobs.info(*key);
    return info && info->size ? static_cast<std::size_t>(std::max<std::int64_t>(*info->size, 0))
                              : 0;
}

/// How often a save makes its workbook again outside the database's lock when other saves
/// replaced the file meanwhile.
constexpr int kRemakesOutside = 3;

/// Loads `content` as a workbook in `turn`. The workbook may hold `kHeldPerStoredByte` times the
/// content's bytes; one that holds more gives the turn back and is loaded again whole in a turn
/// of the whole budget: what it holds is known only once it is read, and may be as much as the
/// largest workbook (`data::kMostWorkbookHeld`, some 1 GiB). Without a turn (inside the
/// database's lock, where no turn is waited for) it is loaded whole at once.
void loadInTurn(data::XlsUtil& book, std::string_view content,
                std::unique_ptr<data::WorkbookTurn>* turn, const base::StopSignal* stop)
{
    if (turn) {
        try {
            book.loadWorkbook(content,
                              std::max<std::size_t>(content.size(), 1) * kHeldPerStoredByte);
            return;
        } catch (const data::HeldBoundError&) {
        }
        turn->reset();
        *turn = workbookTurns().take(kTurnBudget, stop);
    }
    book.loadWorkbook(content);
}

/// The workbook that `content` holds, or nothing when it holds none; loaded as `loadInTurn`.
/// A stop that comes while it waits for a larger turn is no answer of the content's.
std::optional<data::XlsUtil> workbookOf(const std::optional<std::string>& content,
                                        std::unique_ptr<data::WorkbookTurn>* turn,
                                        const base::StopSignal* stop)
{
    if (!content)
        return std::nullopt;
    data::XlsUtil book;
    try {
        loadInTurn(book, *content, turn, stop);
    } catch (const base::BusyError&) {
        throw;
    } catch (const base::Error&) {
        return std::nullopt;
    }
    return book;
}

} // namespace

XlsHandler::XlsHandler()
{
    cacheable = false;
}

XlsHandler::~XlsHandler() = default;

base::Json XlsHandler::proc()
{
    const std::string id = request().get("id");
    // A data file that the caller does not name, or that is not there, is his mistake.
    if (id.empty())
        throw web::HttpError(400, "No data file is given: name it with the parameter id.");
    // The turn is held until the answer's text is made, weighed by the file that the record
    // names now; one replaced meanwhile by a larger one is weighed again once read.
    const std::optional<Design> named = store::getByKeyName<Design>(service<store::Database>(), id);
    const std::size_t weighed =
        named ? fileBytes(service<store::BlobStore>(), named->blobKey) : std::size_t(0);
    base::StopSignal* stop = services().find<base::StopSignal>();
    if (stop)
        answering_ = base::StopSignal::Hold(*stop);
    turn_ = workbookTurns().take(weighed, stop);
    const std::optional<std::string> content = DesignContent(services()).getDesignBlob(id);
    if (!content)
        throw web::HttpError(404, "There is no data file " + id + ".");
    if (content->size() > weighed) {
        turn_.reset();
        turn_ = workbookTurns().take(content->size(), stop);
    }
    try {
        data::XlsUtil book;
        loadInTurn(book, *content, &turn_, stop);
        return data::SpreadsheetGrid::fromWorkbook(book, id);
    } catch (const base::BusyError&) {
        throw; // the server stops: answered as such
    } catch (const base::ValueError& e) {
        // The file's own fault (no workbook, or more cells than the editor shows): something
        // for the log to know, no fault of the server's.
        base::logger("xlsedit").warning("Loading XLS for editing: {}", e.what());
    } catch (const std::exception&) {
        base::logger("xlsedit").exception("Loading XLS for editing");
    }
    response().setStatus(500);
    return nullptr;
}

XlsWriteHandler::XlsWriteHandler() = default;
XlsWriteHandler::~XlsWriteHandler() = default;

void XlsWriteHandler::post(const web::RouteArgs& args)
{
    begin(args);
    // The update is walked for the file it names before anything else is read of it: one who
    // may not write that file costs no more than that walk.
    const std::string_view update = request().body();
    std::optional<std::string> named;
    try {
        named = data::SpreadsheetGrid::fileOf(update);
    } catch (const base::ParseError& e) {
        return refuse(400, std::string("The update is no JSON text: ") + e.what());
    }
    if (!named)
        return refuse(400, "The update names no data file (\"id\").");
    const std::string id = std::move(*named);

    store::Database& db = service<store::Database>();
    std::optional<Design> design = store::getByKeyName<Design>(db, id);
    if (!mayWrite(design, id))
        return;
    // Counted before it is read, once the caller may write the file: a body of tiny values would
    // read into many times its bytes.
    if (holdsMoreValues(request().body(), kMaxUpdateValues))
        return refuse(413, base::replaceAll(web::translated(services(), request(),
                                                            "The update holds more values than "
                                                            "the spreadsheet editor shows (at "
                                                            "most %(limit)s)."),
                                            "%(limit)s", std::to_string(kMaxUpdateValues)));
    // The workbook is made outside the database's lock, in a turn of saves; should another
    // save or process replace the file meanwhile, it is made again from that file, so no
    // further sheet is lost.
    // The turn weighs what the save holds: its update, and the file it reads, which is the one
    // its record named when it was read.
    store::BlobStore& blobs = service<store::BlobStore>();
    std::optional<std::string> basis = design->blobKey;
    base::StopSignal* stop = services().find<base::StopSignal>();
    if (stop)
        answering_ = base::StopSignal::Hold(*stop);
    turn_ = workbookTurns().take(update.size() + fileBytes(blobs, basis), stop);
    std::optional<std::string> bytes = workbook(update, *design, true);
    if (!bytes)
        return;

    // One access block: each save replaces the content that the record names at that moment,
    // so no blob is left behind named by no record. A save that finds the file replaced by
    // another meanwhile makes its workbook again from that file outside the block, so that the
    // database's other writers do not wait for it; after a few such turns, inside it, so that
    // the save ends.
    for (int attempt = 0;; ++attempt) {
        {
            store::DbAccess block(db);
            design = store::getByKeyName<Design>(db, id);
            if (!mayWrite(design, id))
                return;
            if (design->blobKey == basis || attempt >= kRemakesOutside) {
                if (design->blobKey != basis && !(bytes = workbook(update, *design, false)))
                    return;
                if (!replaceContent(*design, *bytes))
                    return;
                break;
            }
        }
        basis = design->blobKey;
        bytes.reset();
        turn_.reset();
        turn_ = workbookTurns().take(update.size() + fileBytes(blobs, basis), stop);
        if (!(bytes = workbook(update, *design, true)))
            return;
    }
    store::CacheSpace(service<store::MemoryCache>(), kAnalyzerCache).remove(id);
    if (auto* keyed = services().find<form::KeyAccessors>())
        keyed->clear();
}

void XlsWriteHandler::refuse(int status, std::string_view reason)
{
    response().setStatus(status);
    response().setContentType("text/plain; charset=utf-8");
    response().clear();
    response().write(reason);
}

bool XlsWriteHandler::mayWrite(const std::optional<Design>& design, const std::string& id)
{
    if (!design) {
        refuse(404, "There is no data file " + id + ".");
        return false;
    }
    if (!design->is(records::design_status::Data)) {
        refuse(403, "Only data files can be saved from the spreadsheet editor.");
        return false;
    }
    const std::optional<web::SignedInUser>& user = currentUser();
    if (isSignedInAdmin(services(), user))
        return true;
    const std::optional<std::string> actor = user ? user->id : getTmpIdentity(request());
    if (actor && design->owner && *design->owner == *actor)
        return true;
    refuse(403, "Only the owner of this data file or an administrator may change it.");
    return false;
}

std::optional<std::string> XlsWriteHandler::workbook(std::string_view update, const Design& design,
                                                     bool inTurn)
{
    try {
        // The content of the record as it was read, not as it may stand now: another save may
        // have replaced it meanwhile, and is then found out before this one is stored.
        std::optional<std::string> content;
        if (design.code && !design.code->empty()) {
            content = design.code;
        } else if (design.blobKey && !design.blobKey->empty()) {
            // One read block: a blob that its description shows is there to be read, though
            // another save may remove it meanwhile.
            store::BlobStore& blobs = service<store::BlobStore>();
            const store::DbAccess reading(service<store::Database>(), store::Access::read);
            if (blobs.info(*design.blobKey))
                content = blobs.read(*design.blobKey);
        }
        const std::optional<data::XlsUtil> previous =
            workbookOf(content, inTurn ? &turn_ : nullptr, services().find<base::StopSignal>());
        return data::SpreadsheetGrid::toWorkbookFromText(update, previous ? &*previous : nullptr);
    } catch (const base::ValueError& e) {
        refuse(400, e.what());
    } catch (const base::RangeError& e) {
        refuse(400, e.what());
    }
    return std::nullopt;
}

bool XlsWriteHandler::replaceContent(Design& design, const std::string& bytes)
{
    store::BlobStore& blobs = service<store::BlobStore>();
    const std::optional<std::string> oldKey = design.blobKey;
    std::string newKey;
    // Charged before it is stored: a visitor's workbook stops at the visitors' budget.
    const DesignStore designs(services());
    store::BlobInfo workbook;
    workbook.size = static_cast<std::int64_t>(bytes.size());
    workbook.mime_type = "application/vnd.ms-excel";
    VisitorSpace::Charge paid =
        designs.charge(design.owner.value_or(""), VisitorSpace::blobBytes(workbook));
    try {
        newKey = blobs.add(bytes, *workbook.mime_type);
        design.blobKey = newKey;
        design.extension = ".xls";
        designs.put(design, &paid);
    } catch (const std::exception&) {
        base::logger("xlsedit").exception("Storing the edited workbook of " + *design.id);
        if (!newKey.empty())
            blobs.remove(newKey);
        refuse(500, "The data file could not be stored; it is unchanged.");
        return false;
    }
    if (oldKey && !oldKey->empty() && *oldKey != newKey)
        blobs.remove(*oldKey);
    return true;
}

XlsEditHandler::XlsEditHandler()
{
    templateName = "xlsedit.html";
    cacheable = false;
    signInBeforeBody = true;
}

bool XlsEditHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    const std::string id = request().get("id");
    template_values["id"] = id;
    // The page names the file as the design list does; the id stands in for a file without
    // a name, or one that is not there (the grid then says that it cannot be opened).
    std::optional<Design> named =
        id.empty() ? std::nullopt : store::getByKeyName<Design>(service<store::Database>(), id);
    template_values["fileName"] = named && named->name && !named->name->empty() ? *named->name : id;
    base::Json sheets = base::Json::array();
    if (id.empty() && userId) {
        auto found = store::Query<Design>(service<store::Database>())
                         .filter("owner =", *userId)
                         .filter("status =", std::string(records::design_status::Data))
                         .order("name")
                         .all();
        for (const Design& design : found) {
            const std::string extension = base::toLower(design.extension.value_or(""));
            if (extension != ".xls" && extension != ".xlsx")
                continue;
            sheets.push(base::JsonObject{{"id", design.id.value_or("")},
                                         {"name", design.name.value_or("")},
                                         {"extension", extension}});
        }
    }
    template_values["sheets"] = std::move(sheets);
    return true;
}

void registerXlsHandlers(base::Registry& registry)
{
    registry.add<web::HandlerFactory>("xlsedit.XlsHandler", web::handlerFactory<XlsHandler>());
    registry.add<web::HandlerFactory>("xlsedit.XlsWriteHandler",
                                      web::handlerFactory<XlsWriteHandler>());
    registry.add<web::HandlerFactory>("xlsedit.XlsEditHandler",
                                      web::handlerFactory<XlsEditHandler>());
}

} // namespace dravo::designs
