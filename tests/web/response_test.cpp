/*
 * Checks the status, headers and body that web::Response builds up call by call, and how it
 * refuses header text with line breaks. It also checks the two functions that sort content types
 * into those a browser may run or render as a page and those it may not, the former being replaced
 * by application/octet-stream.
 */
#include "base/error.h"
#include "web/response.h"

#include <gtest/gtest.h>

using namespace dravo;

TEST(Response, RedirectIsFoundAndKeepsTheFragment)
{
    web::Response r;
    // Gives redirect a body to discard; the one taken at the end must be empty.
    r.write("old body");
    r.redirect("/designlist?folder=a%20b#design-17");
    net::HttpResponse out = r.take();
    EXPECT_EQ(out.status, 302);
    EXPECT_EQ(out.headers.get("Location", ""), "/designlist?folder=a%20b#design-17");
    EXPECT_EQ(out.body, "");
}

TEST(Response, SeveralCookiesGiveSeveralHeaders)
{
    web::Response r;
    r.setCookie("session", "s1");
    web::CookieOptions o;
    o.maxAgeSeconds = 3600;
    o.httpOnly = false;
    o.secure = true;
    // An empty sameSite leaves the attribute out, while the default options write SameSite=Lax, as
    // the first cookie shows.
    o.sameSite = "";
    r.setCookie("LANGUAGE", "de", o);
    // Deleting a cookie means sending it again, empty and already expired. The path has to equal
    // the one it was set with, or the browser keeps the old cookie.
    r.clearCookie("DEBUG");
    auto all = r.headers().all("Set-Cookie");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], "session=s1; Path=/; HttpOnly; SameSite=Lax");
    EXPECT_EQ(all[1], "LANGUAGE=de; Path=/; Max-Age=3600; Secure");
    EXPECT_EQ(all[2], "DEBUG=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax; "
                      "Expires=Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(Response, LineBreaksNeverReachAHeader)
{
    web::Response r;
    EXPECT_THROW(r.redirect("/x\r\nSet-Cookie: evil=1"), base::ValueError);
    EXPECT_THROW(r.headers().set("Content-Disposition", "attachment\nX: y"), base::ValueError);
    EXPECT_THROW(r.headers().add("X-Name", "a\rb"), base::ValueError);
    EXPECT_THROW(r.setCookie("a", "b\r\nX: y"), base::ValueError);
    // A semicolon ends the name and value in Set-Cookie, so the rest of such a name would be read
    // as an attribute.
    EXPECT_THROW(r.setCookie("a;b", "c"), base::ValueError);
    web::CookieOptions o;
    o.path = "/\r\nX: y";
    EXPECT_THROW(r.setCookie("a", "b", o), base::ValueError);
    // Refused calls must leave nothing behind: a check made only after storing would show up here.
    EXPECT_TRUE(r.headers().empty());
}

TEST(Response, ErrorReplacesTheBodyWithPlainText)
{
    web::Response r;
    r.write("<html>half a page");
    // Without a text of its own the body is the standard phrase of the status; the second call
    // shows that a given text replaces it.
    r.error(404);
    EXPECT_EQ(r.status(), 404);
    EXPECT_EQ(r.body(), "Not Found");
    EXPECT_EQ(r.headers().get("Content-Type", ""), "text/plain; charset=utf-8");
    r.error(400, "no design given");
    EXPECT_EQ(r.body(), "no design given");
}

TEST(Response, NoParameterMakesBytesAPage)
{
    // Here active marks the types that must not reach a browser as they are.
    struct Case {
        const char* type;
        bool active;
    } cases[] = {
        {"application/pdf", false},
        {"image/png", false},
        {"text/plain; charset=utf-8", false},
        {"application/octet-stream", false},
        {"application/zip", false},
        {"text/html", true},
        {" TEXT/HTML ; charset=utf-8", true},
        {"application/xhtml+xml", true},
        {"image/svg+xml", true},
        {"text/xml", true},
        {"application/xml", true},
        {"application/rss+xml", true},
        {"text/xsl", true},
        {"text/javascript", true},
        {"application/x-javascript", true},
        {"application/ecmascript", true},
        {"text/css", true},
        {"multipart/x-mixed-replace; boundary=x", true},
        // A browser takes the last type of a list, and may read a broken one as a page.
        {"text/plain,text/html", true},
        {"text/plain, text/html", true},
        {"html", true},
        {"text/", true},
        {"/html", true},
        {"text/ html", true},
        {"", true},
        // A range names no type: the browser would guess one.
        {"*/*", true},
        {"text/*", true},
        {"image/*; q=0.8", true},
        // So does a type that says it is unknown.
        {"unknown/unknown", true},
        {"Application/Unknown", true},
    };
    for (const Case& c : cases) {
        // Case, outer blanks and parameters do not count: " TEXT/HTML ; charset=utf-8" is judged
        // as text/html. A passive type must come back unchanged, parameters included.
        EXPECT_EQ(web::isActiveContentType(c.type), c.active) << c.type;
        EXPECT_EQ(web::passiveContentType(c.type),
                  c.active ? std::string("application/octet-stream") : std::string(c.type))
            << c.type;
    }
}
