#include "ops/backup_client.h"

#include "net/http_client.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fmt/format.h>
#include <unistd.h>

namespace dravo::ops {

namespace {

/// A keyboard interrupt ends the tool where it stands, a download in progress too: nothing of
/// the pass is printed, and nothing is left to write.
void interrupted(int)
{
    ::_exit(0);
}

} // namespace

std::string elapsedText(std::chrono::microseconds elapsed)
{
    const long long total = elapsed.count();
    const long long seconds = total / 1'000'000;
    const long long micros = total % 1'000'000;
    std::string text =
        fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
    if (micros != 0)
        text += fmt::format(".{:06}", micros);
    return text;
}

int backupClientMain()
{
    std::signal(SIGINT, interrupted);
    // The server is this machine's: no proxy may stand between.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    net::HttpClientRequest request;
    request.url = "http://localhost:8084/backup";
    request.timeout = std::chrono::milliseconds(0); // a pass waits for as long as it takes
    for (;;) {
        const auto start = std::chrono::system_clock::now();
        try {
            net::HttpClient::fetch(request);
            const auto end = std::chrono::system_clock::now();
            std::printf("%s\n", elapsedText(std::chrono::duration_cast<std::chrono::microseconds>(
                                                end - start))
                                    .c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ERROR:root:Error\n%s\n", e.what());
        }
    }
}

} // namespace dravo::ops
