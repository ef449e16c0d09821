/*
 * Answers entirely in `prepare()` with a script for the parent page; the message is translated
 * before it is escaped, so the escaping covers the translation.
 */
#include "designs/upload_error_handler.h"

#include "base/text.h"

namespace dravo::designs {

bool UploadErrorHandler::prepare()
{
    if (!BaseRequestHandler::prepare())
        return false;
    response().setContentType("text/html; charset=utf-8");
    response().write("<script language='JavaScript'>window.parent.window.UploadError('" +
                     base::scriptStringEscape(_(request().get("error"))) + "');</script>");
    return false;
}

} // namespace dravo::designs
