#pragma once

#include "net/http_message.h"
#include "net/thread_pool.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <string>

namespace dravo::net {

/// One request of an HttpClient.
struct HttpClientRequest {
    std::string method = "GET";
    std::string url; ///< "http://" or "https://"; other schemes are refused
    HttpHeaders headers;
    std::string body;
    /// For the whole exchange, connecting included.
    std::chrono::milliseconds timeout{30'000};
    bool followRedirects = false;
    /// Checks the server's certificate and name. Turn off only for a peer whose address the
    /// configuration names and which has no certificate that can be checked.
    bool verifyTls = true;
    /// A file of certificates to trust instead of the system's.
    std::string caFile;
    /// Sends the path as given, without squashing "/./" and "/../": for a path segment taken
    /// from outside that was encoded as a whole.
    bool pathAsIs = false;
    /// The largest body taken. A longer answer, or one that announces a longer length, ends
    /// the exchange with SystemError before more is held: a peer must not fill the memory.
    std::size_t maxBodyBytes = SIZE_MAX;
};

/// The answer to an HttpClientRequest: any status, also 4xx and 5xx.
struct HttpClientResponse {
    int status = 0;
    HttpHeaders headers; ///< of the last response when redirects were followed
    std::string body;
    /// The address of the request that gave this answer, after the redirects followed.
    std::string url;
};

/// An HTTP and HTTPS client. `fetch` blocks the calling thread; `fetchAsync` runs requests
/// concurrently on the client's own threads. Any thread may call either.
class HttpClient {
public:
    /// `threads` is the number of requests that run at once; more wait in line.
    explicit HttpClient(std::size_t threads = 4);
    ~HttpClient();

    /// Throws SystemError when no answer arrives (no connection, a TLS failure, the time-out),
    /// naming the method and the URL without its query, and ValueError for a URL it will not
    /// fetch. The query is left out because it may carry tokens.
    static HttpClientResponse fetch(const HttpClientRequest& request);

    std::future<HttpClientResponse> fetchAsync(HttpClientRequest request);
    /// Calls `done` or `failed` on one of the client's threads.
    void fetchAsync(HttpClientRequest request, std::function<void(HttpClientResponse)> done,
                    std::function<void(std::exception_ptr)> failed);

private:
    ThreadPool pool_;
};

} // namespace dravo::net
