#pragma once

#include "net/http_message.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dravo::web {

/// A resource mounted beside the web application under the root resource: it answers the
/// requests whose first path segment names its mount. It receives the segments below the mount,
/// each already decoded and checked by the root resource (no "..", no "/", "\" or NUL, valid
/// UTF-8). Objects keep no request state and may serve many requests at once.
class FileResource {
public:
    virtual ~FileResource() = default;
    /// The answer to `request` for `segments`. Only GET and HEAD are rendered; other methods
    /// are 405. A missing file or a folder is 404; a file that exists and cannot be read is 500.
    net::HttpResponse render(const net::HttpRequest& request,
                             std::span<const std::string> segments) const;

protected:
    virtual net::HttpResponse renderGet(const net::HttpRequest& request,
                                        std::span<const std::string> segments) const = 0;
};

/// The content type of a file name by its last suffix, compared exactly (".png", not ".PNG");
/// nothing for a name without a suffix or one that the table lacks. A suffix needs a point that
/// is neither the first nor the last character of the name's last component.
std::optional<std::string_view> contentTypeFor(std::string_view fileName);

/// A plain answer with the reason phrase of `status` as its text.
net::HttpResponse plainAnswer(int status);

} // namespace dravo::web
