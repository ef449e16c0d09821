/*
 * These tests run requests through file resources in process and compare status, headers and body
 * with files written to a temporary directory. Site mounts four resources under one RootResource,
 * so a target passes from the root to a mount and on to a file, and LocalExchange hands back the
 * answer. Some tests call render on a resource directly, which leaves routing out. Two tests build
 * their own root around a recording resource to see which requests reach it and in what form.
 */
#include "base/registry.h"
#include "support/local_requests.h"
#include "support/temp_dir.h"
#include "web/dynamic_file.h"
#include "web/gzip_file_resource.h"
#include "web/local_exchange.h"
#include "web/packaged_file_resource.h"
#include "web/root_resource.h"
#include "web/wildcard_resource.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>

using namespace dravo;

namespace {

// An empty acceptEncoding leaves the header out altogether, so passing "" tests a request without
// Accept-Encoding, not one with an empty value.
net::HttpRequest get(std::string target, std::string acceptEncoding = "")
{
    dravo::testing::Pairs headers;
    if (!acceptEncoding.empty())
        headers.emplace_back("Accept-Encoding", acceptEncoding);
    return dravo::testing::rawRequest("GET", target, headers);
}

/// Serves `target` through a root resource with the server's usual mounts over `dir`.
struct Site {
    // "static" and "gz" read the same directory, so one file can be asked for with and without the
    // gzip choice. The "js" wildcard swallows one path segment: /js/123/app.js reads
    // source/app.js.
    explicit Site(const dravo::testing::TempDir& dir)
    {
        root.mount("static", std::make_shared<web::PackagedFileResource>(dir / "static"));
        root.mount("js", std::make_shared<web::WildcardResource>(
                             std::make_shared<web::PackagedFileResource>(dir / "source")));
        // The fallback type differs on purpose from what .html gives, so the text/html expected
        // for /index shows that the suffix wins over it.
        root.mount("index",
                   std::make_shared<web::DynamicFile>(dir / "static/index.html", "text/plain"));
        root.mount("gz", std::make_shared<web::GzipFileResource>(dir / "static"));
    }

    net::HttpResponse fetch(std::string target, std::string acceptEncoding = "")
    {
        web::LocalExchange exchange(get(std::move(target), std::move(acceptEncoding)));
        root.serve(exchange);
        return exchange.result();
    }

    // Members are constructed in the order written: app takes registry and services, and root
    // takes app, so this order has to stay.
    base::Registry registry;
    web::Services services;
    web::Application app{{}, registry, services};
    web::RootResource root{app};
};

/// Records whether it was asked for anything.
class Spy : public web::FileResource {
public:
    // Mutable because renderGet is const and still has to count.
    mutable std::atomic<int> calls{0};

protected:
    net::HttpResponse renderGet(const net::HttpRequest&,
                                std::span<const std::string>) const override
    {
        ++calls;
        return web::plainAnswer(200);
    }
};

} // namespace

TEST(FileResources, PackagedFilesTakeTheirTypeFromTheLastSuffix)
{
    dravo::testing::TempDir dir;
    dir.write("static/img/a.png", "PNG");
    dir.write("static/A.PNG", "upper");
    dir.write("static/a.tar.gz", "tgz");
    dir.write("static/README", "plain");
    dir.write("static/index.html", "<p>hi</p>");
    dir.write("source/app.js", "export {}");
    Site site(dir);

    struct Case {
        const char* target;
        int status;
        const char* type; // "" for none
        const char* body;
    };
    // The type depends on the last suffix, matched by case: a.tar.gz is typed by .gz, while A.PNG
    // gets no type although a.png has one. The suffix is read after decoding, so a%2Epng is a PNG
    // too. A directory answers 404 like a missing file, with or without the closing slash.
    const Case cases[] = {
        {"/static/img/a.png", 200, "image/png", "PNG"},
        {"/static/A.PNG", 200, "", "upper"},
        {"/static/a.tar.gz", 200, "application/gzip", "tgz"},
        {"/static/README", 200, "", "plain"},
        {"/static/img/a%2Epng", 200, "image/png", "PNG"},
        {"/js/123/app.js", 200, "application/javascript", "export {}"},
        {"/js/abc/app.js?v=2", 200, "application/javascript", "export {}"},
        {"/index", 200, "text/html", "<p>hi</p>"},
        {"/index/", 200, "text/html", "<p>hi</p>"},
        {"/static/missing.png", 404, "text/plain; charset=utf-8", "Not Found"},
        {"/static/img", 404, "text/plain; charset=utf-8", "Not Found"},
        {"/static/img/", 404, "text/plain; charset=utf-8", "Not Found"},
        {"/static/%FF.png", 404, "text/plain; charset=utf-8", "Not Found"},
        {"/js", 404, "text/plain; charset=utf-8", "Not Found"},
    };
    for (const Case& c : cases) {
        net::HttpResponse out = site.fetch(c.target);
        EXPECT_EQ(out.status, c.status) << c.target;
        EXPECT_EQ(out.headers.get("Content-Type", ""), c.type) << c.target;
        EXPECT_EQ(out.body, c.body) << c.target;
    }
    // The same index.html is served by both mounts, but the no-cache headers come with DynamicFile
    // and not with the packaged resource.
    net::HttpResponse dynamic = site.fetch("/index");
    EXPECT_EQ(dynamic.headers.get("Cache-Control", ""), "no-cache");
    EXPECT_EQ(dynamic.headers.get("Pragma", ""), "no-cache");
    EXPECT_EQ(dynamic.headers.get("Expires", ""), "Sat, 26 Jul 1997 05:00:00 GMT");
    EXPECT_FALSE(site.fetch("/static/index.html").headers.has("Cache-Control"));

    // Only the method differs from a request that finds its file, so the 405 can't stem from the
    // target.
    net::HttpRequest post = get("/static/index.html");
    post.method = "POST";
    web::LocalExchange exchange(post);
    site.root.serve(exchange);
    EXPECT_EQ(exchange.result().status, 405);
}

TEST(FileResources, UnknownSuffixFallsBackToTheDefaultType)
{
    dravo::testing::TempDir dir;
    dir.write("page.tmpl", "x");
    web::DynamicFile typed(dir / "page.tmpl", "text/x-template");
    // The empty path list asks for the file the resource was built with; the request's own target,
    // /p, plays no part in finding it.
    net::HttpResponse out = typed.render(get("/p"), {});
    EXPECT_EQ(out.headers.get("Content-Type", ""), "text/x-template");
}

TEST(FileResources, GzipSiblingIsChosenForEachRequest)
{
    dravo::testing::TempDir dir;
    // The three scripts cover the combinations: app.js has both forms, only.js just the compressed
    // one and solo.js just the plain one.
    dir.write("static/app.js", "plain script");
    dir.write("static/app.js.gz", "gzip bytes");
    dir.write("static/only.js.gz", "lonely");
    dir.write("static/solo.js", "solo");
    dir.write("static/sub/x.css", "css");
    Site site(dir);

    // One resource serving many requests: the answer follows each request's own header.
    for (int round = 0; round < 2; ++round) {
        // The second round would fail if the resource remembered the choice made for an earlier
        // request.
        net::HttpResponse zipped = site.fetch("/gz/app.js", "gzip, deflate");
        EXPECT_EQ(zipped.body, "gzip bytes");
        EXPECT_EQ(zipped.headers.get("Content-Encoding", ""), "gzip");
        // The type is that of app.js, not application/gzip, which the name app.js.gz would give.
        EXPECT_EQ(zipped.headers.get("Content-Type", ""), "application/javascript");
        EXPECT_TRUE(zipped.headers.has("Last-Modified"));

        // The coding name is compared by case, so "GZIP" gets the plain file, as do "deflate" and
        // a request without the header.
        for (const char* header : {"", "GZIP", "deflate"}) {
            net::HttpResponse plain = site.fetch("/gz/app.js", header);
            EXPECT_EQ(plain.body, "plain script") << header;
            EXPECT_FALSE(plain.headers.has("Content-Encoding")) << header;
        }
    }
    web::GzipFileResource single(dir / "static/app.js");
    EXPECT_EQ(single.render(get("/x", "gzip"), {}).body, "gzip bytes");
    EXPECT_EQ(single.render(get("/x"), {}).body, "plain script");
    // A resource built on a single file has nothing beneath it, so a leftover path segment is a
    // 404.
    std::vector<std::string> child{"child"};
    EXPECT_EQ(single.render(get("/x"), child).status, 404);

    // A compressed sibling doesn't stand in for a missing plain file, even when the client accepts
    // gzip.
    EXPECT_EQ(site.fetch("/gz/only.js", "gzip").status, 404);
    net::HttpResponse solo = site.fetch("/gz/solo.js", "gzip");
    EXPECT_EQ(solo.body, "solo");
    EXPECT_FALSE(solo.headers.has("Content-Encoding"));
    EXPECT_EQ(site.fetch("/gz/sub/x.css").headers.get("Content-Type", ""), "text/css");
    EXPECT_EQ(site.fetch("/gz/sub").status, 404);
    EXPECT_EQ(site.fetch("/gz/sub/").status, 404);
    EXPECT_EQ(site.fetch("/gz/missing").status, 404);
}

TEST(FileResources, AFileThatCannotBeReadIsAServerError)
{
    // A regular file whose read fails for everyone, root included: the process's own memory
    // at address 0.
    dravo::testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "static");
    std::filesystem::create_symlink("/proc/self/mem", dir.path() / "static/secret.txt");
    Site site(dir);
    // The file is found, so the failure comes while reading and must not look like the 404 of a
    // missing file.
    EXPECT_EQ(site.fetch("/static/secret.txt").status, 500);
    EXPECT_EQ(site.fetch("/gz/secret.txt").status, 500);
}

TEST(FileResources, DotDotInEveryEncodingOpensNothing)
{
    dravo::testing::TempDir dir;
    base::Registry registry;
    web::Services services;
    web::Application app({}, registry, services);
    web::RootResource root(app);
    // The spy answers 200 to whatever reaches it, so each 404 below has to be decided before the
    // resource is asked.
    auto spy = std::make_shared<Spy>();
    root.mount("static", spy);
    root.mount("js", std::make_shared<web::WildcardResource>(spy));

    // The targets mix plain and encoded dots in both letter cases, encoded slashes and
    // backslashes, a NUL byte and the byte FF, which is not valid UTF-8.
    for (const char* target :
         {"/static/../conf/local.json", "/static/%2e%2e/conf", "/static/%2E%2E/conf",
          "/static/.%2E/conf", "/static/%2e%2e%2fconf%2flocal.json", "/static/..%2Fconf",
          "/static/..%5cconf", "/static/a%5C..%5Cb", "/static/a%00.png", "/static/%FF",
          "/js/%2e%2e/../x", "/js/x/..", "/static/img/%2e%2e"}) {
        web::LocalExchange exchange(get(target));
        root.serve(exchange);
        EXPECT_EQ(exchange.result().status, 404) << target;
    }
    EXPECT_EQ(spy->calls, 0);
    // An ordinary path does reach the spy, which proves that the zero above isn't the result of a
    // mount that doesn't work.
    web::LocalExchange fine(get("/static/a.png"));
    root.serve(fine);
    EXPECT_EQ(spy->calls, 1);
}

TEST(FileResources, ALiveMountServesOnTheCallingThreadWithTheRawRest)
{
    struct Live : web::LiveResource {
        std::vector<std::string> rests;
        void serve(std::shared_ptr<net::Exchange> exchange, std::string_view rest) override
        {
            // The view is copied into a string, so the list can be compared after the exchange is
            // gone.
            rests.emplace_back(rest);
            exchange->respond(web::plainAnswer(200));
        }
    };
    base::Registry registry;
    web::Services services;
    web::Application app({}, registry, services);
    web::RootResource root(app);
    auto live = std::make_shared<Live>();
    root.mountLive("sse", live);
    int pooled = 0;
    // This executor counts the task and drops it, so a request handed to it is never answered.
    // Live requests must therefore be served inside handle itself.
    root.setExecutor([&](std::function<void()>) { ++pooled; });
    for (const char* target : {"/sse/a%2Fb/c?x=1", "/sse", "/sse/", "/ssex/a"})
        root.handle(std::make_shared<web::LocalExchange>(get(target)));
    // The rest keeps %2F undecoded and loses the query. /ssex/a merely begins with the same
    // letters, so it is no match for "sse" and becomes the one pooled request.
    EXPECT_EQ(live->rests, (std::vector<std::string>{"/a%2Fb/c", "", "/"}));
    EXPECT_EQ(pooled, 1);
}
