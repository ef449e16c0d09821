#pragma once

#include "base/json.h"
#include "web/user_request_handler.h"
#include "web/validated_task_handler.h"

#include <string>
#include <string_view>

namespace dravo::base {
class Registry;
}
namespace dravo::pdf {
class PdfFileReader;
}

namespace dravo::jobs {

/// "/splitMail" (`id`, `subject`, `body`, `filename`): a signed-in user asks for the pages of
/// a produced job to be mailed, each page to the address its labels name. Queues the task
/// "/splitMail2" with the user's mail address as `source` and answers the page "main.html",
/// which then says that the pages are on their way (`mailQueued`).
class SplitMailHandler : public web::UserRequestHandler {
public:
    SplitMailHandler()
    {
        cacheable = false;
        templateName = "main.html";
        signInBeforeBody = true;
    }

protected:
    bool prepare() override;
};

/// "/splitMail2" (`id`, `subject`, `body`, `filename`, `source`): the task behind "/splitMail".
/// Reads the job's PDF once and, for each page entry of its metadata attachment whose `target`
/// is a mail address, in the order of the entries, sends that one page as a PDF of its own in
/// a mail of its own. All mails of a task share their sender (`source` through the settings
/// `mail.splitReplaceFrom`, `mail.splitReplaceTo` and `mail.splitFromAddr`), reply address
/// (`source`), subject, body and attachment name. A page that cannot be mailed is logged and
/// the others still go; the job itself is left as it is.
class SplitMail2Handler : public web::ValidatedTaskHandler {
protected:
    void process() override;
};

/// `text` with every occurrence of `from` replaced by `to`, left to right and not overlapping.
/// An empty `from` matches before every character (not byte) and after the last one.
std::string replaceEvery(std::string_view text, std::string_view from, std::string_view to);

/// `pattern` with its one "%s" replaced by `value` and each "%%" by "%". ValueError when
/// `pattern` has no "%s", more than one, or a "%" that starts anything else: the value is never
/// read as a format of its own.
std::string fillSenderTemplate(std::string_view pattern, std::string_view value);

/// The `labels` object of the job metadata attachment "esl.json.gz" of `pdf`: page numbers
/// (from 1, as decimal text) to what is known of the labels on that page, in the order in
/// which the attachment lists them. ValueError when the attachment is missing or not a zlib
/// stream of JSON, or has no such object.
base::JsonObject readLabelPages(const pdf::PdfFileReader& pdf);

/// Registers "splitmail.SplitMailHandler" and "splitmail.SplitMail2Handler".
void registerSplitMailHandlers(base::Registry& registry);

} // namespace dravo::jobs
