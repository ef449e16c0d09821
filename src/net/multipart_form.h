#pragma once

#include <string>
#include <string_view>

namespace dravo::net {

/// A multipart/form-data body built in call order, for an HttpClientRequest: text fields and
/// file parts under a random boundary.
class MultipartForm {
public:
    MultipartForm();

    void field(std::string_view name, std::string_view value);
    void file(std::string_view name, std::string_view fileName, std::string_view contentType,
              std::string_view data);

    /// The whole body, closing boundary included.
    std::string body() const;
    /// The value of the Content-Type header that goes with it.
    std::string contentType() const;

private:
    std::string boundary_;
    std::string body_;
};

} // namespace dravo::net
