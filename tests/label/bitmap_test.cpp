/*
 * Checks how picture bytes reach a label: decoded out of a data URI, fetched over HTTP, or
 * supplied by a loader and kept in a cache. The tests share nothing but the helper that writes
 * small PNG files. Each one drives its subject from outside, through returned bytes, exception
 * types and counters raised inside callbacks. The counters are what show that a cached picture
 * caused no second load and that a refused address caused no request.
 */
#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "image/png_writer.h"
#include "label/commands/data_uri.h"
#include "label/commands/picture_fetch.h"
#include "label/commands/prepared_bitmap.h"
#include "net/test_server.h"

#include <atomic>
#include <gtest/gtest.h>

namespace dravo::label {
namespace {

std::string png(int width, int height)
{
    return image::writePng(image::Raster(width, height, image::PixelMode::RGB));
}

TEST(DataUri, DecodesTheTextBetweenTheFirstTwoCommas)
{
    struct Case {
        const char* uri;
        const char* bytes;
    };
    // QUJD is the base64 form of ABC, so a row passes when noise, media type and surplus text are
    // gone before the four characters are decoded.
    for (const Case& c : {
             Case{"data:image/png;base64,QUJD", "ABC"},
             Case{"data:,QUJD", "ABC"},       // no media type, no marker
             Case{"data:x,QUJD,UVJT", "ABC"}, // what follows a second comma is dropped
             Case{"data:,QU\r\nJD", "ABC"},   // line breaks are skipped
             Case{"data:,Q U*J.D", "ABC"},    // as is anything outside the alphabet
             Case{"data:,QUI=", "AB"},
             Case{"data:,QQ==", "A"},
             Case{"data:,QQ==QUJD", "A"}, // a complete pad ends the text
             Case{"data:,", ""},
         })
        EXPECT_EQ(decodeDataUri(c.uri), c.bytes) << c.uri;
    // The first text has no comma at all. The others end inside a group of four: QUJ lacks its
    // pad, Q is too short for a byte, QQ= has half its pad, and the last leaves three usable
    // characters.
    for (const char* bad : {"data:QUJD", "data:,QUJ", "data:,Q", "data:,QQ=", "data:,QUJ\xC3\xA4"})
        EXPECT_THROW(decodeDataUri(bad), base::ValueError) << bad;
}

TEST(BitmapCache, LoadsOncePerNameAndForgetsFailures)
{
    auto log = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(log);
    BitmapCache cache;
    int loads = 0;
    const BitmapCache::Loader loader = [&](const std::string& id) -> std::optional<std::string> {
        ++loads;
        if (id == "none")
            return std::nullopt;
        if (id == "throws")
            throw base::SystemError("unreachable");
        if (id == "text")
            return std::string("{\"a label design\": true}");
        return png(20, 10);
    };

    const auto first = cache.prepare("p", loader);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->format, "PNG");
    EXPECT_EQ(first->width, 20);
    EXPECT_EQ(first->height, 10);
    EXPECT_EQ(cache.prepare("p", loader), first);
    EXPECT_EQ(loads, 1);

    // A loader that returns nothing is asked again on the next call, so the count goes from 1 to
    // 3, and this outcome is not logged.
    EXPECT_FALSE(cache.prepare("none", loader));
    EXPECT_FALSE(cache.prepare("none", loader));
    EXPECT_EQ(loads, 3);
    EXPECT_TRUE(log->records().empty());

    for (const char* failing : {"text", "throws"}) {
        EXPECT_FALSE(cache.prepare(failing, loader));
        EXPECT_FALSE(cache.prepare(failing, loader));
    }
    // Two names, two attempts each: 3 + 4 = 7 loads, and one error record per attempt.
    EXPECT_EQ(loads, 7);
    const auto records = log->records();
    ASSERT_EQ(records.size(), 4u);
    for (const base::LogRecord& r : records) {
        EXPECT_EQ(r.logger, "trybitmap");
        EXPECT_EQ(r.level, base::LogLevel::Error);
        EXPECT_EQ(r.message, "Could not open bitmap");
        EXPECT_FALSE(r.exception.empty());
    }
}

TEST(PictureFetch, FollowsRedirectsWithinHttpAndTakesAnyBody)
{
    // Declared before the server, whose handler holds a reference to it, so it outlives the
    // server. It is atomic because the handler may run on another thread.
    std::atomic<int> requests = 0;
    dravo::testing::TestServer server([&](const std::shared_ptr<net::Exchange>& exchange) {
        ++requests;
        const std::string target = exchange->request().target;
        net::HttpResponse response;
        if (target == "/moved") {
            response.status = 302;
            response.headers.add("Location", "/logo.png");
        } else if (target == "/to-file") {
            response.status = 302;
            response.headers.add("Location", "file:///etc/hostname");
        } else if (target == "/logo.png") {
            response.body = png(3, 3);
        } else {
            response.status = 404;
            response.body = "<html>not here</html>";
        }
        exchange->respond(std::move(response));
    });
    EXPECT_EQ(fetchPicture(server.url("/moved")), png(3, 3));
    // The 404 status is no error here; the body comes back as it was sent.
    EXPECT_EQ(fetchPicture(server.url("/gone")), "<html>not here</html>");
    EXPECT_THROW(fetchPicture(server.url("/to-file")), base::Error);
    EXPECT_THROW(fetchPicture("file:///etc/hostname"), base::ValueError);
    EXPECT_THROW(fetchPicture("ftp://127.0.0.1/logo.png"), base::ValueError);
    server.shutdown();
    EXPECT_THROW(fetchPicture(server.url("/logo.png")), base::SystemError);
    // /moved and its target count 2, /gone 1 and /to-file 1. The file and ftp addresses are
    // refused before a connection, and the stopped server adds none.
    EXPECT_EQ(requests, 4);
}

} // namespace
} // namespace dravo::label
