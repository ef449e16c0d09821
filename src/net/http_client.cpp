/*
 * Runs HTTP requests through libcurl, one easy handle per request. The blocking `fetch` checks the
 * URL and method, sets the options, performs the transfer and turns libcurl's failures into
 * exceptions, while callbacks fill the response's body and headers as the bytes arrive. The
 * asynchronous forms run that same `fetch` on the pool: the future form wraps the callback form.
 * Requests share no handle, only libcurl's global state, which must be set up before the first
 * handle is made.
 */
#include "net/http_client.h"

#include "base/error.h"
#include "base/text.h"

#include <curl/curl.h>
#include <memory>

namespace dravo::net {

namespace {

struct CurlGlobal {
    CurlGlobal()
    {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw base::SystemError("libcurl cannot be initialised");
    }
    ~CurlGlobal() { curl_global_cleanup(); }
};

// The function-local static makes the set-up run once even when several threads arrive together.
// If the constructor throws, the static stays unmade and the next call tries again.
void initCurl()
{
    static const CurlGlobal global;
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// Cuts at the first "?" or "#", so "/a?b#c" gives "/a". With neither, the position is `npos` and
// the whole URL is kept.
std::string withoutQuery(std::string_view url)
{
    return std::string(url.substr(0, url.find_first_of("?#")));
}

// `curl_easy_setopt` is variadic and converts nothing, so `value` must already have the type the
// option expects: `1L` for a long, a `curl_off_t` for the `_LARGE` options.
template <class T>
void setOption(CURL* curl, CURLoption option, T value)
{
    if (curl_easy_setopt(curl, option, value) != CURLE_OK)
        throw base::SystemError("libcurl refused an option");
}

/// The body as it arrives, held to the request's bound.
struct BodySink {
    std::string& body;
    std::size_t limit;
    bool overflowed = false;
};

size_t onBody(char* data, size_t size, size_t count, void* target)
{
    auto& sink = *static_cast<BodySink*>(target);
    const std::size_t n = size * count;
    // The body never grows past `limit`, so the subtraction cannot wrap, as a sum of sizes could.
    // With a limit of 10 and 8 bytes held, 2 more are taken, but 3 set `overflowed` and none of
    // them is kept.
    if (n > sink.limit - sink.body.size()) {
        sink.overflowed = true;
        return 0; // anything short of `n` makes libcurl stop the transfer
    }
    sink.body.append(data, n);
    return n;
}

// Header lines arrive one by one; a status line starts a new response (after a 100 Continue
// or a redirect), so its fields replace those seen before.
size_t onHeader(char* data, size_t size, size_t count, void* target)
{
    auto& headers = *static_cast<HttpHeaders*>(target);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        headers = HttpHeaders();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        try {
            headers.add(std::string(base::trim(line.substr(0, colon))),
                        std::string(base::trim(line.substr(colon + 1))));
        } catch (const base::ValueError&) {
            // A field that this side could not send either is left out.
        }
    }
    return size * count;
}

List requestHeaders(const HttpClientRequest& request)
{
    List list;
    auto append = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next)
            throw std::bad_alloc();
        // Appending to a non-empty list returns the same head, so ownership is released first:
        // `reset` alone would free the list just extended. On a failed append the old list is
        // still owned and is freed by the throw.
        list.release();
        list.reset(next);
    };
    // To libcurl "Name:" means removing the header; "Name;" is how it sends one with an empty
    // value.
    for (const auto& [name, value] : request.headers)
        append(value.empty() ? name + ";" : name + ": " + value);
    // libcurl would otherwise wait for "100 Continue" before sending a large body.
    if (!request.headers.has("Expect"))
        append("Expect:");
    return list;
}

void setMethod(CURL* curl, const HttpClientRequest& request)
{
    const std::string method = request.method.empty() ? "GET" : request.method;
    // A GET without a body needs no option, being libcurl's default. `CURLOPT_POSTFIELDS` turns
    // the request into a POST, so another method with a body, even GET, must also be named by
    // `CURLOPT_CUSTOMREQUEST`.
    if (method == "HEAD")
        setOption(curl, CURLOPT_NOBODY, 1L);
    else if (method != "GET" || !request.body.empty()) {
        if (method != "POST")
            setOption(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        setOption(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // libcurl keeps this pointer without copying the bytes, so `request` must live until the
        // transfer ends. The explicit size lets a body contain zero bytes.
        setOption(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
}

} // namespace

HttpClient::HttpClient(std::size_t threads) : pool_(threads, "http-client") {}

HttpClient::~HttpClient() = default;

HttpClientResponse HttpClient::fetch(const HttpClientRequest& request)
{
    const std::string lower = base::toLower(request.url.substr(0, 8));
    if (!lower.starts_with("http://") && !lower.starts_with("https://"))
        throw base::ValueError("Only http and https URLs can be fetched: \"" +
                               withoutQuery(request.url) + "\"");
    // Only capital letters pass, which keeps spaces and line breaks out of the request line. An
    // empty method passes too and is sent as GET.
    for (char c : request.method)
        if (!std::isupper(static_cast<unsigned char>(c)))
            throw base::ValueError("Invalid HTTP method \"" + request.method + "\"");

    initCurl();
    Easy curl(curl_easy_init());
    if (!curl)
        throw base::SystemError("libcurl cannot make a handle");
    CURL* c = curl.get();
    HttpClientResponse response;
    char error[CURL_ERROR_SIZE] = {};
    const List headers = requestHeaders(request);

    setOption(c, CURLOPT_URL, request.url.c_str());
    setOption(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same schemes, since the check above sees only the first URL.
    setOption(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Requests run on several threads, where libcurl's use of signals for time-outs would be
    // unsafe.
    setOption(c, CURLOPT_NOSIGNAL, 1L);
    setOption(c, CURLOPT_ERRORBUFFER, error);
    setOption(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    setOption(c, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    setOption(c, CURLOPT_MAXREDIRS, 10L);
    setOption(c, CURLOPT_SSL_VERIFYPEER, request.verifyTls ? 1L : 0L);
    setOption(c, CURLOPT_SSL_VERIFYHOST, request.verifyTls ? 2L : 0L);
    if (!request.caFile.empty())
        setOption(c, CURLOPT_CAINFO, request.caFile.c_str());
    setOption(c, CURLOPT_PATH_AS_IS, request.pathAsIs ? 1L : 0L);
    setOption(c, CURLOPT_HTTPHEADER, headers.get());
    BodySink sink{response.body, request.maxBodyBytes};
    // This refuses an announced length early; `onBody` still counts the bytes of an answer that
    // announces none. `SIZE_MAX` means no bound and would not fit the signed `curl_off_t`.
    if (request.maxBodyBytes < SIZE_MAX)
        setOption(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
    setOption(c, CURLOPT_WRITEFUNCTION, &onBody);
    setOption(c, CURLOPT_WRITEDATA, &sink);
    setOption(c, CURLOPT_HEADERFUNCTION, &onHeader);
    setOption(c, CURLOPT_HEADERDATA, &response.headers);
    setMethod(c, request);

    const CURLcode result = curl_easy_perform(c);
    // Tested before the general failure, because a stop by `onBody` would otherwise be reported as
    // a mere write error.
    if (sink.overflowed || result == CURLE_FILESIZE_EXCEEDED)
        throw base::SystemError(request.method + " " + withoutQuery(request.url) +
                                ": the answer is longer than " +
                                std::to_string(request.maxBodyBytes) + " bytes");
    if (result != CURLE_OK)
        throw base::SystemError(request.method + " " + withoutQuery(request.url) + ": " +
                                (error[0] ? error : curl_easy_strerror(result)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    // The string belongs to the handle, so it is copied before `curl` is destroyed.
    response.url = effective ? effective : request.url;
    return response;
}

std::future<HttpClientResponse> HttpClient::fetchAsync(HttpClientRequest request)
{
    // Shared because `std::function` needs copyable callables and a promise can only be moved;
    // both callbacks refer to the same one.
    auto promise = std::make_shared<std::promise<HttpClientResponse>>();
    auto future = promise->get_future();
    fetchAsync(
        std::move(request), [promise](HttpClientResponse r) { promise->set_value(std::move(r)); },
        [promise](std::exception_ptr e) { promise->set_exception(std::move(e)); });
    return future;
}

void HttpClient::fetchAsync(HttpClientRequest request, std::function<void(HttpClientResponse)> done,
                            std::function<void(std::exception_ptr)> failed)
{
    auto job = [request = std::move(request), done = std::move(done), failed = std::move(failed)] {
        HttpClientResponse response;
        try {
            response = fetch(request);
        } catch (...) {
            failed(std::current_exception());
            return;
        }
        // Called outside the `try`, so that an exception from `done` does not lead to `failed`
        // being called as well.
        done(std::move(response));
    };
    // When the pool refuses the job, the caller gets this exception and neither callback runs.
    if (!pool_.post(std::move(job)))
        throw base::Error("The HTTP client has been stopped");
}

} // namespace dravo::net
