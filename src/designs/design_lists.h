#pragma once

#include "base/json.h"
#include "web/user_request_handler.h"

#include <string>
#include <string_view>
#include <vector>

namespace dravo::records {
struct Design;
}
namespace dravo::store {
class Database;
}

namespace dravo::designs {

/// The template designs of one group, as the pages show them. A template design is a record
/// whose `template` names the group ("Template@" and a language) and whose `status` is not
/// "Deleted"; its owner plays no part.
class TemplateList {
public:
    explicit TemplateList(store::Database& db) : db_(db) {}

    /// The templates of `group` by name (stably, by UTF-8 bytes, so upper case first), each as
    /// an object of its fields with the view values `readWrite` (false), `timestampFormated`
    /// (date and time to the second), `href` (its link by kind) and, for label designs,
    /// `useUrl` (the print page under `origin`, with the id in the fragment).
    base::Json list(std::string_view group, std::string_view origin) const;

private:
    store::Database& db_;
};

/// `text` percent-encoded as the design pages' links are: letters, digits and "_.-~/" stay,
/// every other byte becomes "%" and two upper-case digits.
std::string quoteLink(std::string_view text);

/// The first 19 characters of a stored time's text: "YYYY-MM-DD HH:MM:SS".
std::string timestampFormated(const records::Design& design);

/// Sorts records by name, stably, comparing UTF-8 bytes (which is code-point order).
void sortByName(std::vector<records::Design>& designs);

/// "/designlist": the design list page of the signed-in user ("designlist.html"). Hands a
/// temporary identity's designs over to the user first (`changeIdentity`). A signed-in Admin
/// may name another user with `forUser`; the page is then about that user's designs.
/// Template values `forUser` and `forText` (" - " and the user's e-mail, or "").
class DesignListHandler : public web::UserRequestHandler {
public:
    DesignListHandler();

protected:
    bool prepare() override;
    /// Sets `adminUser` and `templates` (the group `templateName`, or that of the page's
    /// language when empty).
    void listTemplates(std::string_view templateName = "");
};

/// "/templatelist": the design list page with the templates of the page's language below it.
class TemplateListHandler : public DesignListHandler {
protected:
    bool prepare() override;
};

/// "/devicelist": the signed-in user's master label records by name ("devicelist.html",
/// template value `devices`).
class DeviceListHandler : public web::UserRequestHandler {
public:
    DeviceListHandler();

protected:
    bool prepare() override;
};

} // namespace dravo::designs
