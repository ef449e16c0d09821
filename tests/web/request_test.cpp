/*
 * Builds HTTP requests in memory and checks what web::Request makes of them: decoded path,
 * parameters of query and body, uploaded files, cookies, origin. The helpers raw and part put
 * requests and multipart bodies together as plain strings, so a test fixes the exact bytes that
 * the Request constructor then parses. A body it cannot split, or a parameter name that is not
 * UTF-8, throws in the constructor; a value that is not UTF-8 passes it and is reported by
 * refusal. The test of the spooled body also relies on memory figures that the kernel keeps for
 * the whole process.
 */
#include "base/crypto.h"
#include "base/error.h"
#include "base/temp_file.h"
#include "support/local_requests.h"
#include "web/cross_site.h"
#include "web/request.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

using namespace dravo;
using web::Request;

namespace {

net::HttpRequest raw(std::string method, std::string target, std::string contentType = "",
                     std::string body = "")
{
    dravo::testing::Pairs headers;
    // An empty contentType leaves the header out altogether instead of sending it with no value.
    if (!contentType.empty())
        headers.emplace_back("Content-Type", contentType);
    return dravo::testing::rawRequest(method, target, headers, std::move(body));
}

// Gives one multipart section that ends in the CR LF belonging to the next delimiter, not to the
// data. Sections can therefore be joined directly, and the caller adds the closing delimiter:
// part("XX", "name=\"a\"", "v") + "--XX--" is a complete body with one field.
std::string part(std::string_view boundary, std::string_view disposition, std::string_view data,
                 std::string_view type = "")
{
    std::string out = "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; " +
                      std::string(disposition) + "\r\n";
    if (!type.empty())
        out += "Content-Type: " + std::string(type) + "\r\n";
    // The first CR LF makes the empty line that ends the headers; without it the data would be
    // read as a further header.
    return out + "\r\n" + std::string(data) + "\r\n";
}

} // namespace

TEST(Request, QueryThenFormParametersInOrderWithRepeats)
{
    // The names b and a occur in both query and form. The form's b=3 follows the query's 1 and 2,
    // and its a=4 comes after a=x+y, so get("a") gives the query's value.
    Request r(raw("POST", "/blob/k1/a%20b.pdf?b=1&a=x+y&b=2&empty=&flag",
                  "application/x-www-form-urlencoded; charset=UTF-8", "b=3&c=%C3%A4&a=4"));
    EXPECT_EQ(r.path(), "/blob/k1/a b.pdf");
    EXPECT_EQ(r.queryString(), "b=1&a=x+y&b=2&empty=&flag");
    EXPECT_EQ(r.getAll("b"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(r.get("a"), "x y");
    EXPECT_EQ(r.get("c"), "\xC3\xA4");
    // A name that is present with an empty value is not missing: the fallback serves only names
    // that do not occur.
    EXPECT_EQ(r.get("empty", "fallback"), "");
    EXPECT_EQ(r.get("flag"), "");
    EXPECT_EQ(r.get("missing", "fallback"), "fallback");
    // Each name stands once, at the place where it first occurs, so of the form's names only c is
    // added.
    EXPECT_EQ(r.arguments(), (std::vector<std::string>{"b", "a", "empty", "flag", "c"}));
    // The body stays readable after the form was taken from it.
    EXPECT_EQ(r.body(), "b=3&c=%C3%A4&a=4");

    // Replaces all three values of b, those of the query and that of the form alike.
    r.setParam("b", "only");
    EXPECT_EQ(r.getAll("b"), (std::vector<std::string>{"only"}));
}

TEST(Request, PathIsDecodedButPlusStaysAndFragmentIsDropped)
{
    // A plus is a space in a query but itself in a path. The path's %2F becomes an ordinary slash,
    // so after decoding it cannot be told from a separator.
    Request r(raw("GET", "/wiki/a+b%2Fc?x=%2B#top"));
    EXPECT_EQ(r.path(), "/wiki/a+b/c");
    EXPECT_EQ(r.get("x"), "+");
    // An absolute target gives up scheme, host and port; one that is neither absolute nor starts
    // with a slash is refused.
    EXPECT_EQ(Request(raw("GET", "http://example.org:81/p?q=1")).path(), "/p");
    EXPECT_THROW(Request(raw("GET", "nonsense")), base::ValueError);
}

TEST(Request, MultipartKeepsBinaryPartsExactlyAndTextFieldsInOrder)
{
    // Binary data holding NUL, CR LF and a near-boundary must come back byte for byte.
    const std::string boundary = "----b0undary";
    std::string binary = base::randomBytes(3 << 20);
    // The length is passed because the NUL would end a plain literal. The real delimiter is CR LF,
    // two hyphens and the boundary; this tail agrees with it up to "b0undar" and then has NUL in
    // place of the y, so the search must reject it and go on.
    binary += std::string("\r\n------b0undar\0y\r\n--", 21);
    std::string body =
        part(boundary, "name=\"title\"", "Label \xE2\x82\xAC") +
        part(boundary, "name=\"data\"; filename=\"la\\\"bel.pdf\"", binary, "application/pdf") +
        part(boundary, "name=\"title\"", "second") + "--" + boundary + "--\r\n";
    // The boundary is sent in quotes, which must be removed before it is searched for.
    Request r(
        raw("POST", "/upload?x=1", "multipart/form-data; boundary=\"" + boundary + "\"", body));
    EXPECT_EQ(r.getAll("title"), (std::vector<std::string>{"Label \xE2\x82\xAC", "second"}));
    EXPECT_EQ(r.get("x"), "1");
    // Only the part with a filename counts as a file, though get("data") below reads its bytes
    // like those of any parameter.
    ASSERT_EQ(r.files().size(), 1u);
    const web::UploadedFile* f = r.file("data");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->fileName, "la\"bel.pdf");
    EXPECT_EQ(f->contentType, "application/pdf");
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary data, as
    // EXPECT_EQ would.
    EXPECT_TRUE(f->data == binary);
    EXPECT_TRUE(r.get("data") == binary);
    EXPECT_EQ(r.body().size(), body.size());
}

TEST(Request, FindsEachBoundaryWhereverItFallsInALargeBody)
{
    // The body is searched in windows of 4 MiB: a delimiter on the seam of two is found all
    // the same, wherever it begins.
    const std::string boundary = "seam";
    const std::size_t window = std::size_t(4) << 20;
    // Counted from the first data byte, the delimiter after the file begins at offset size. It is
    // 8 bytes long (CR LF, "--seam"), so the 24 sizes move it from wholly before the 4 MiB mark,
    // through every split across it, to wholly behind it.
    for (std::size_t size = window - 12; size < window + 12; ++size) {
        const std::string data(size, 'x');
        const std::string body = part(boundary, "name=\"f\"; filename=\"a\"", data) +
                                 part(boundary, "name=\"t\"", "after") + "--seam--\r\n";
        Request r(raw("POST", "/u", "multipart/form-data; boundary=seam", body));
        ASSERT_NE(r.file("f"), nullptr) << size;
        EXPECT_EQ(r.file("f")->data.size(), size);
        EXPECT_EQ(r.get("t"), "after") << size;
    }
}

/// The file-backed resident memory of this process (RssFile), in bytes.
std::size_t residentFilePages()
{
    // The line holds the label, blanks, a number and the unit kB. substr(8) cuts off the label,
    // stoul skips the blanks and stops at the unit, and 1024 turns the number into bytes. Without
    // such a line the result is 0, and the test below then fails at its lower bound of 12 MiB.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("RssFile:"))
            return std::stoul(line.substr(8)) * 1024;
    return 0;
}

TEST(Request, ASpooledBodyLetsThePagesItHasReadGoAndReadsThemAgainUnchanged)
{
    const std::string data = base::randomBytes(16 << 20);
    const std::string body = part("XX", "name=\"f\"; filename=\"a\"", data) + "--XX--\r\n";
    base::SpoolFile spool;
    spool.append(body);
    net::HttpRequest mapped = raw("POST", "/u", "multipart/form-data; boundary=XX");
    mapped.body = net::HttpBody(spool.map());
    // Taken after mapping and before parsing, so that later differences come from what Request
    // reads. The strings data and body are ordinary memory and do not count as file-backed.
    const std::size_t before = residentFilePages();
    Request r(std::move(mapped));
    // The search for the boundaries passed the whole body without keeping it mapped.
    EXPECT_LT(residentFilePages(), before + (8 << 20));
    const web::UploadedFile* f = r.file("f");
    ASSERT_NE(f, nullptr);
    // The comparison touches all 16 MiB and so brings the pages back in; the bound of 12 MiB below
    // leaves some play.
    EXPECT_TRUE(f->data == data);
    EXPECT_GT(residentFilePages(), before + (12 << 20));
    // Only the pages are given up, not the view: f->data stays usable, and the next comparison
    // loads the bytes again.
    r.releaseBody(f->data);
    EXPECT_LT(residentFilePages(), before + (1 << 20));
    EXPECT_TRUE(f->data == data);
    // A view that is no part of the body is left alone.
    r.releaseBody(data);
    EXPECT_EQ(data.size(), std::size_t(16) << 20);
}

TEST(Request, LargeFormValuesStayInTheBodyAndReadAsTheOthers)
{
    const std::string big(web::kHeldValueBytes + 1, 'v');
    // The byte 0xFF never occurs in UTF-8, so the last byte alone makes this value invalid, and a
    // check has to read to the end to notice.
    const std::string bytes = std::string(web::kHeldValueBytes + 1, 'b') + "\xff";
    const std::string mib(1 << 20, 'm');
    std::string body = part("XX", "name=\"small\"", "s") + part("XX", "name=\"big\"", big) +
                       part("XX", "name=\"raw\"", bytes);
    // Three values of 1 MiB are copied beside the small ones; the fourth would pass what the
    // copies of a body may take, and it and the fifth stay.
    for (int i = 0; i < 5; ++i)
        body += part("XX", "name=\"m\"", mib);
    body += part("XX", "name=\"small\"", "t") + "--XX--\r\n";
    Request r(raw("POST", "/x?small=q", "multipart/form-data; boundary=XX", body));

    // Held values are no parameters of the list, and no copies of the body ...
    for (const auto& [name, value] : r.params())
        EXPECT_TRUE(name != "big" && name != "raw") << name;
    EXPECT_EQ(r.params().size(), 6u); // small of the query, small, 3 of m, small
    // ... but read as every value is, in the order of their kinds.
    EXPECT_TRUE(r.get("big") == big);
    EXPECT_EQ(r.getAll("small"), (std::vector<std::string>{"q", "s", "t"}));
    EXPECT_EQ(r.getAll("m").size(), 5u);
    // Names of the parameter list come first and those with held values only after them: big
    // precedes m in the body but follows it here. m has values of both kinds and is still named
    // once.
    EXPECT_EQ(r.arguments(), (std::vector<std::string>{"small", "m", "big", "raw"}));
    // A value that is not UTF-8 refuses the request, unless the handler takes it as bytes.
    EXPECT_FALSE(r.find("raw"));
    EXPECT_EQ(r.refusal({}), "a form value is not UTF-8");
    // The names passed are those the handler takes as bytes; they are exempt from the UTF-8 check.
    EXPECT_EQ(r.refusal({"raw"}), std::nullopt);
    EXPECT_TRUE(r.findBytes("raw") == bytes);
    // A value set later also hides one that is held in the body.
    r.setParam("big", "set");
    EXPECT_EQ(r.getAll("big"), (std::vector<std::string>{"set"}));
}

TEST(Request, RefusesBodiesAndParametersItCannotRead)
{
    const std::string mp = "multipart/form-data; boundary=XX";
    // In order: no delimiter in the body, a part that is never closed, a part without a name, a
    // type without a boundary, and a form name that decodes to the single byte 0xFF.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {mp, "no boundary at all"},
        {mp, "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunterminated"},
        {mp, "--XX\r\nContent-Disposition: form-data\r\n\r\nv\r\n--XX--"},
        {"multipart/form-data", "--\r\n"},
        {"application/x-www-form-urlencoded", "%FF=a"},
    };
    for (const auto& [type, body] : cases)
        EXPECT_THROW(Request(raw("POST", "/x", type, body)), base::ValueError) << body;
    // 0xC3 opens a two-byte sequence and nothing follows it.
    EXPECT_THROW(Request(raw("GET", "/x?%C3=1")), base::ValueError);
}

TEST(Request, ValuesThatAreNotUtf8AreBytesForTheHandlersThatTakeThem)
{
    const std::string bytes("\xFF\r\n\0x", 5);
    Request query(raw("GET", "/x?data=%FF%0D%0A%00x&title=ok"));
    Request form(raw("POST", "/x", "application/x-www-form-urlencoded", "data=%FF%0D%0A%00x"));
    Request multipart(raw("POST", "/x", "multipart/form-data; boundary=XX",
                          part("XX", "name=\"data\"", bytes) + "--XX--"));
    // The same five bytes arrive in three encodings and must read alike. The multipart body ends
    // without a final CR LF and is accepted all the same.
    for (const Request* r : {&query, &form, &multipart}) {
        EXPECT_EQ(r->findBytes("data"), bytes);
        EXPECT_FALSE(r->find("data"));
        EXPECT_EQ(r->refusal({"data"}), std::nullopt);
        EXPECT_TRUE(r->refusal({}));
    }
    // Exempting title does not help, since data is the value that is not UTF-8.
    EXPECT_EQ(query.refusal({"title"}), "a parameter value is not UTF-8");
    EXPECT_EQ(multipart.refusal({}), "a form value is not UTF-8");
    EXPECT_EQ(query.findBytes("title"), "ok");
}

TEST(Request, CookiesAndOrigin)
{
    net::HttpRequest r = raw("GET", "/p?runId=secret");
    // Of two cookies with one name the first wins, quotes around a value are dropped, and an entry
    // without an equals sign is skipped. The second Cookie header is read as well.
    r.headers.add("Cookie", "session=abc; LANGUAGE=\"de\"; broken; session=second");
    r.headers.add("Cookie", "DEBUG=1");
    r.headers.set("Host", "printer.local:8443");
    // Chooses https for origin() and url(); host and port are taken from the Host header.
    r.secure = true;
    Request req(std::move(r));
    EXPECT_EQ(req.cookie("session"), "abc");
    EXPECT_EQ(req.cookie("LANGUAGE"), "de");
    EXPECT_EQ(req.cookie("DEBUG"), "1");
    EXPECT_FALSE(req.cookie("broken"));
    EXPECT_EQ(req.origin(), "https://printer.local:8443");
    EXPECT_EQ(req.url(), "https://printer.local:8443/p?runId=secret");
}

TEST(Request, OriginOrRefererNamesAnotherHost)
{
    struct Case {
        std::string host, origin, referer, publicSite;
        bool another;
    } cases[] = {
        {"127.0.0.1:8080", "", "", "", false}, // a program sends neither
        {"127.0.0.1:8080", "http://127.0.0.1:8080", "", "", false},
        {"Labels.Example", "https://labels.example", "", "", false}, // names without case
        {"labels.example:443", "https://labels.example", "", "", false},
        {"labels.example", "http://labels.example:80", "", "", false},
        {"[::1]:8080", "http://[::1]:8080", "", "", false},
        {"127.0.0.1:8080", "http://127.0.0.1:8081", "", "", true},
        {"127.0.0.1:8080", "http://evil.example", "", "", true},
        {"labels.example", "https://labels.example.evil.example", "", "", true},
        {"127.0.0.1:8080", "null", "", "", true},
        {"127.0.0.1:8080", "garbage", "", "", true},
        {"127.0.0.1:8080", "", "http://127.0.0.1:8080/page?x=1", "", false},
        {"127.0.0.1:8080", "", "http://evil.example/?http://127.0.0.1:8080/", "", true},
        {"127.0.0.1:8080", "", "http://user@evil.example/", "", true},
        // Behind a proxy that passes another Host, the public address counts as this server.
        {"127.0.0.1:8080", "https://labels.example", "", "https://labels.example/", false},
        {"127.0.0.1:8080", "https://other.example", "", "https://labels.example", true},
    };
    for (const Case& c : cases) {
        net::HttpRequest r = raw("POST", "/useredit2");
        r.headers.set("Host", c.host);
        if (!c.origin.empty())
            r.headers.set("Origin", c.origin);
        if (!c.referer.empty())
            r.headers.set("Referer", c.referer);
        EXPECT_EQ(web::fromAnotherHost(Request(std::move(r)), c.publicSite), c.another)
            << c.host << " " << c.origin << " " << c.referer << " " << c.publicSite;
    }
}
