// Requests as handlers see them. The input is the target on its first line, the Content-Type
// on its second and the body after it, so that query strings, form bodies and multipart bodies
// with their boundaries are all read.

#include "base/error.h"
#include "fuzz/quiet_log.h"
#include "net/http_message.h"
#include "web/request.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace dravo;

namespace {

std::string_view line(std::string_view& rest)
{
    const std::size_t end = rest.find('\n');
    const std::string_view first = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return first;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dravo::fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    net::HttpRequest raw;
    raw.method = "POST";
    raw.target = line(rest);
    try {
        // A header the connection would refuse (a line break or NUL in it) never gets here.
        raw.headers.set("Content-Type", std::string(line(rest)));
    } catch (const base::Error&) {
        return 0;
    }
    raw.headers.set("Cookie", "a=1; b=2");
    raw.body = rest;
    try {
        const web::Request request(std::move(raw));
        for (const auto& name : request.arguments()) {
            request.getAll(name);
            request.findBytes(name);
        }
        request.refusal({"file"});
        for (const auto& file : request.files())
            request.file(file.field);
    } catch (const base::Error&) {
    }
    return 0;
}
