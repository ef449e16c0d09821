/*
 * Works out where a form post redirects to: a group's page, or a posted address that passes the
 * checks.
 */
#include "jobs/page_redirects.h"

#include "auth/web_forms.h"
#include "base/text.h"

#include <algorithm>

namespace dravo::jobs {

std::string groupPage(std::string_view groupId)
{
    return "/group?id=" + base::percentEncode(groupId);
}

std::string continueTarget(std::string_view cont, std::string_view siteOrigin,
                           const std::string& fallback)
{
    const bool control = std::any_of(cont.begin(), cont.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would read as -61 and count as a control
        // character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    if (cont.empty() || control || !auth::isOnSite(cont, siteOrigin))
        return fallback;
    return std::string(cont);
}

} // namespace dravo::jobs
