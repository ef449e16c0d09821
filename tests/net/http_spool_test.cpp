// Large request bodies: written to an unnamed temporary file as they arrive and read through a
// mapping of it, so that neither a large nor a stalled upload costs process memory.
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "test_server.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <malloc.h>
#include <mutex>
#include <random>
#include <thread>

using namespace dravo;
using namespace std::chrono_literals;
using dravo::testing::InFolder;
using dravo::testing::RawClient;
using dravo::testing::TestServer;

namespace {

/// The sizes of this process's open temporary files whose names are gone.
std::vector<std::uintmax_t> openSpoolFiles()
{
    std::vector<std::uintmax_t> sizes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && target.find("/spool-") != std::string::npos && target.ends_with(" (deleted)"))
            sizes.push_back(std::filesystem::file_size(entry.path(), ec));
    }
    return sizes;
}

/// Lines of /proc/self/maps that map a temporary body file.
std::vector<std::string> spoolMappings()
{
    std::vector<std::string> lines;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/spool-") != std::string::npos)
            lines.push_back(line);
    return lines;
}

/// Bytes that malloc has handed out, in its arenas and in its own mappings.
std::size_t heapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::string randomBytes(std::size_t size)
{
    std::mt19937_64 random(11);
    std::string data(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const auto v = random();
        std::memcpy(&data[i], &v, 8);
    }
    return data;
}

/// What the handler saw of each body.
struct Seen {
    std::mutex mutex;
    bool mapped = false;
    bool same = false;
    std::vector<std::string> mappings;
};

} // namespace

TEST(HttpSpool, ALargeBodyArrivesInAFileMappingAndLeavesNothingBehind)
{
    InFolder folder;
    const std::string sent = randomBytes(12u << 20);
    Seen seen;
    TestServer server([&](const std::shared_ptr<net::Exchange>& exchange) {
        {
            std::lock_guard lock(seen.mutex);
            seen.mapped = exchange->request().body.mapped();
            seen.same = exchange->request().body == sent;
            seen.mappings = spoolMappings();
        }
        net::HttpResponse response;
        response.body = std::to_string(exchange->request().body.size());
        exchange->respond(std::move(response));
    });

    for (const bool chunked : {false, true}) {
        RawClient client(server.port());
        if (chunked) {
            client.send("POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
            for (std::size_t at = 0; at < sent.size(); at += 1 << 20) {
                char size[16];
                std::snprintf(size, sizeof size, "%x\r\n", 1u << 20);
                client.send(size + sent.substr(at, 1 << 20) + "\r\n");
            }
            client.send("0\r\n\r\n");
        } else {
            client.send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                        std::to_string(sent.size()) + "\r\n\r\n" + sent);
        }
        const auto response = client.readResponse();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, std::to_string(sent.size()));
        std::lock_guard lock(seen.mutex);
        EXPECT_TRUE(seen.mapped) << "chunked: " << chunked;
        EXPECT_TRUE(seen.same) << "chunked: " << chunked;
        // A shared read-only mapping of the file, whose name was removed at once.
        ASSERT_EQ(seen.mappings.size(), 1u) << "chunked: " << chunked;
        EXPECT_NE(seen.mappings[0].find(" r--s "), std::string::npos) << seen.mappings[0];
        EXPECT_NE(seen.mappings[0].find("(deleted)"), std::string::npos) << seen.mappings[0];
    }

    // Once the exchanges are gone, so are the mapping and the file.
    dravo::testing::eventually([] { return spoolMappings().empty() && openSpoolFiles().empty(); });
    EXPECT_TRUE(spoolMappings().empty());
    EXPECT_TRUE(openSpoolFiles().empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder.dir().path()));
}

TEST(HttpSpool, ASmallBodyStaysInMemory)
{
    InFolder folder;
    bool mapped = true;
    TestServer server([&](const std::shared_ptr<net::Exchange>& exchange) {
        mapped = exchange->request().body.mapped();
        net::HttpResponse response;
        response.body = exchange->request().body.str();
        exchange->respond(std::move(response));
    });
    RawClient client(server.port());
    const std::string sent(1 << 20, 'a');
    client.send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(sent.size()) +
                "\r\n\r\n" + sent);
    const auto response = client.readResponse();
    EXPECT_EQ(response.body, sent);
    EXPECT_FALSE(mapped);
}

TEST(HttpSpool, AStalledLargeUploadHoldsNoHeap)
{
    InFolder folder;
    TestServer server([](const std::shared_ptr<net::Exchange>& exchange) {
        exchange->respond(net::HttpResponse{});
    });
    const std::size_t before = heapInUse();
    RawClient client(server.port());
    // Announced 300 MiB, then 40 MiB and silence: what a slow or stalled upload looks like.
    client.send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(300u << 20) +
                "\r\n\r\n");
    const std::string piece(1 << 20, 'p');
    for (int i = 0; i < 40; ++i)
        client.send(piece);
    std::vector<std::uintmax_t> spooled;
    dravo::testing::eventually([&] {
        spooled = openSpoolFiles();
        return spooled.size() == 1 && spooled[0] == 40u << 20;
    });
    ASSERT_EQ(spooled, std::vector<std::uintmax_t>{40u << 20});
    const std::size_t during = heapInUse();
    EXPECT_LT(during, before + (4u << 20)) << "the heap grew by " << (during - before) << " bytes";

    // A client that gives up leaves no file open.
    client.close();
    dravo::testing::eventually([] { return openSpoolFiles().empty(); });
    EXPECT_TRUE(openSpoolFiles().empty());
}
