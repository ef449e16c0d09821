#pragma once

#include "base/stop_signal.h"
#include "records/design.h"
#include "web/json_request_handler.h"
#include "web/user_request_handler.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::base {
class Registry;
}
namespace dravo::data {
/// Room for the work on one workbook, in the turns that spreadsheet saves and reads take.
class WorkbookTurn;
} // namespace dravo::data

namespace dravo::designs {

/// "/xls?id=": the first sheet of a spreadsheet data file as the editor's grid
/// (`data::SpreadsheetGrid`). Needs no sign-in. No `id` answers 400, and an id that names no
/// design with content 404, each with its reason. A design that cannot be read as a workbook
/// answers 500 with the JSON null, logged as "Loading XLS for editing" (a warning with the
/// reason where the file is at fault, an error otherwise). Never cached: the
/// grid must show what the last save stored. Takes its turn with the saves until the answer's
/// text is made.
class XlsHandler : public web::JsonRequestHandler {
public:
    XlsHandler();
    ~XlsHandler() override;

protected:
    base::Json proc() override;

private:
    /// Held from the read of the file until the handler goes, once the answer's text is made.
    /// Keeps the server's stop until this request has answered: one still in line for its turn
    /// then is answered that the server stops, one being read is read to its end.
    base::StopSignal::Hold answering_;
    std::unique_ptr<data::WorkbookTurn> turn_;
};

/// POST "/xlsWrite": stores an edited grid (JSON {"id", "sheetName", "columns", "data"}) as a
/// new xls file of the same data design, with the further sheets of the old file carried
/// over. Allowed to the design's owner (signed in or by temporary identity) and to a
/// signed-in Admin, for designs of kind "Data" only.
///
/// Answers 200 with an empty body when stored; 400 with the reason as plain text for an update
/// that cannot be stored, and 413, counted before it is read, for one of more values than the
/// largest grid that the editor shows; 403 for someone else's design or another kind; 404 for
/// an unknown id. Nothing is stored unless all checks pass, and the caller's right to the file
/// named is checked before the rest of the update is read. Each save replaces the content that
/// the record names when it is stored, so no blob is left behind; saves and reads of one server
/// take turns weighed by their update and by what the file they read holds (taken before the
/// database's locks), so that large ones are made one at a time.
class XlsWriteHandler : public web::BaseRequestHandler {
public:
    XlsWriteHandler();
    ~XlsWriteHandler() override;

protected:
    void post(const web::RouteArgs& args) override;

private:
    /// Answers `status` with `reason` as plain text.
    void refuse(int status, std::string_view reason);
    /// Whether the caller may replace the content of `design`; else refused.
    bool mayWrite(const std::optional<records::Design>& design, const std::string& id);
    /// The new workbook made from the text `update` and the content that the record `design`
    /// names; nothing, refused, when the update cannot be stored. The update is walked, not
    /// held. `inTurn` outside the database's lock: a file that holds more than its bytes
    /// promise may then wait for a larger turn.
    std::optional<std::string> workbook(std::string_view update, const records::Design& design,
                                        bool inTurn);
    /// Stores `bytes` as a new blob and makes it the content of `design`, dropping the old
    /// one; false, answered 500, when that fails, with the record unchanged.
    bool replaceContent(records::Design& design, const std::string& bytes);

    /// The save's turn, taken before the database's locks.
    /// Keeps the server's stop until this save has answered, as the read's does.
    base::StopSignal::Hold answering_;
    std::unique_ptr<data::WorkbookTurn> turn_;
};

/// "/xlsedit?id=": the spreadsheet editor page of a signed-in user (a visitor is sent to
/// sign-in, as on the design list); without an id, the user's spreadsheet data files to choose
/// from.
class XlsEditHandler : public web::UserRequestHandler {
public:
    XlsEditHandler();

protected:
    bool prepare() override;
};

/// Registers the three under "xlsedit.XlsHandler", "xlsedit.XlsWriteHandler" and
/// "xlsedit.XlsEditHandler".
void registerXlsHandlers(base::Registry& registry);

} // namespace dravo::designs
