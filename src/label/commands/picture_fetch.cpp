#include "label/commands/picture_fetch.h"

#include "image/raster.h"
#include "net/http_client.h"

#include <chrono>

namespace dravo::label {

std::string fetchPicture(const std::string& address)
{
    net::HttpClientRequest request;
    request.url = address;
    request.followRedirects = true;
    request.timeout = std::chrono::seconds(30);
    // The address comes with a design or its data: whoever serves it must not fill the memory.
    // A file larger than the largest raster the engine draws is no picture it could use.
    request.maxBodyBytes = image::Raster::kMaxBytes;
    return net::HttpClient::fetch(request).body;
}

} // namespace dravo::label
