/*
 * Appends parts to one string in call order. Each part opens with the boundary line and ends with
 * a line break, so the closing boundary can follow the last part directly.
 */
#include "net/multipart_form.h"

#include "base/crypto.h"

namespace dravo::net {

MultipartForm::MultipartForm() : boundary_("dravo-" + base::randomHex(16)) {}

void MultipartForm::field(std::string_view name, std::string_view value)
{
    body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"";
    body_ += name;
    body_ += "\"\r\n\r\n";
    body_ += value;
    body_ += "\r\n";
}

void MultipartForm::file(std::string_view name, std::string_view fileName,
                         std::string_view contentType, std::string_view data)
{
    body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"";
    body_ += name;
    body_ += "\"; filename=\"";
    body_ += fileName;
    body_ += "\"\r\nContent-Type: ";
    body_ += contentType;
    body_ += "\r\n\r\n";
    body_ += data;
    body_ += "\r\n";
}

std::string MultipartForm::body() const
{
    // Closes a copy: `body_` stays open, so parts may still be added after a call.
    return body_ + "--" + boundary_ + "--\r\n";
}

std::string MultipartForm::contentType() const
{
    return "multipart/form-data; boundary=" + boundary_;
}

} // namespace dravo::net
