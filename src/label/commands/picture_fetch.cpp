#include "label/commands/picture_fetch.h"

#include "net/http_client.h"

#include <chrono>

namespace dravo::label {

std::string fetchPicture(const std::string& address)
{
    net::HttpClientRequest request;
    request.url = address;
    request.followRedirects = true;
    request.timeout = std::chrono::seconds(30);
    return net::HttpClient::fetch(request).body;
}

} // namespace dravo::label
