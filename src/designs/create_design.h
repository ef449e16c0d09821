#pragma once

#include "base/json.h"
#include "web/user_request_handler.h"

#include <string>
#include <string_view>

namespace dravo::base {
class Config;
}

namespace dravo::designs {

/// Whether `value` is a complete EAN-13 or EAN-8 number: 13 or 8 digits whose last is their
/// check digit.
bool isValidEan(std::string_view value);

/// The label description of a new design that prints the data file `dataId`, from its
/// structure description `analysis` (the file analyzer's) and content `content`:
///
/// - the "#Label" entry names the file (`label_data`), its format (`label_data_format`), the
///   label path (`label_xpath`: for JSON the first candidate whose nodes are records, for the
///   other formats the second candidate, else "/") and `label_edited` "NO";
/// - one command a data path, stacked from the top, except the root, the system fields ("$...")
///   and the integration fields of `deviceIntegration.integrationFields`: a barcode "bar" when
///   its first sample is a valid EAN-13 or EAN-8 number, else a text "field", each reading its
///   path through a dynamic data reference with the first sample as `sample`.
base::Json designFromData(const base::Config& config, const std::string& dataId,
                          const base::Json& analysis, std::string_view content);

/// "/createDesign?id=": makes, for the signed-in user, a new label design from the data file
/// `id` (see `designFromData`), stores it at the top level, queues its preview and sends the
/// browser to the editor, "/jqedit.html#" and the new id. A data file of another user shows
/// "wronguser.html"; an id that names no data file, 404.
class CreateDesignHandler : public web::UserRequestHandler {
public:
    CreateDesignHandler()
    {
        templateName = "wronguser.html";
        cacheable = false;
        signInBeforeBody = true;
    }

protected:
    bool prepare() override;
};

} // namespace dravo::designs
