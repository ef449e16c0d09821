/*
 * Tests the wiki from its stored pages up to its HTTP handlers: export and import as a zip
 * archive, the storage budget of visitors, and the redirects and forms of the site. Pages sets up
 * the wiki tables in a test database, and WikiSite puts routes, templates and handlers on top of
 * it. Archives with unusual names, flags or checksums are assembled byte by byte in storedZip().
 * The budget tests compare a running count with that of a second VisitorSpace built over the same
 * database, which must agree after writes and removals.
 */
#include "base/config.h"
#include "base/error.h"
#include "base/registry.h"
#include "base/zip_reader.h"
#include "base/zip_writer.h"
#include "designs/visitor_space.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/model.h"
#include "store/store_fixture.h"
#include "support/local_requests.h"
#include "web/application.h"
#include "web/page_templates.h"
#include "web/services.h"
#include "wiki/wiki_archive.h"
#include "wiki/wiki_handlers.h"
#include "wiki/wiki_loader.h"
#include "wiki/wiki_page.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace dravo {
namespace {

struct Pages : dravo::testing::StoreFixture {
    Pages() { wiki::createTables(db); }

    // Writes straight to the store, past wiki::putPages(), so a test can also set up content that
    // is not valid UTF-8 or base64. Nothing is charged to a visitor's space this way.
    void save(const std::string& id, const std::string& content)
    {
        wiki::Wiki page;
        page.key_name = page.id = id;
        page.content = content;
        store::put(db, page);
    }
    // Empty both when there is no such page and when the page has no content set. A page saved
    // with empty text returns "", which the tests rely on to tell a blank page from a missing one.
    std::optional<std::string> content(const std::string& id)
    {
        auto page = store::getByKeyName<wiki::Wiki>(db, id);
        return page ? page->content : std::nullopt;
    }
};

/// One stored zip member written by hand, so that names, flags and CRCs are what a test says.
struct Member {
    std::string name;
    std::string data;
    bool utf8 = false;
    bool badCrc = false;
};

// Zip fields are little-endian, so the low byte goes first: 0x0800 is written as 00 08. Masking
// each byte makes the result independent of the machine's own byte order.
void put16(std::string& out, unsigned v)
{
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, unsigned long v)
{
    put16(out, v & 0xffff);
    put16(out, (v >> 16) & 0xffff);
}

// Builds a whole archive: each member's header, name and data in turn, then the central directory,
// then the end record. The two parts grow side by side because every directory entry has to give
// the position of its member.
std::string storedZip(const std::vector<Member>& members)
{
    std::string out, directory;
    for (const Member& m : members) {
        unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(m.data.data()),
                                  static_cast<uInt>(m.data.size()));
        // Flipping one bit leaves an archive that is well formed but whose checksum no longer fits
        // the data.
        if (m.badCrc)
            crc ^= 1;
        // This flag declares the name to be UTF-8. Without it a reader takes the name as code page
        // 437, which the test of the name rule depends on.
        unsigned flags = m.utf8 ? 0x800 : 0;
        // Must be read before the member is appended, since the directory points to the start of
        // the local header.
        std::size_t offset = out.size();
        // The 26 bytes that the local header and the directory entry share, from the version
        // needed to the length of the extra field. Writing them once keeps the two from
        // disagreeing. The size appears twice because stored data is as long packed as unpacked.
        std::string common;
        put16(common, 20), put16(common, flags), put16(common, 0), put16(common, 0),
            put16(common, 0x21), put32(common, crc), put32(common, m.data.size()),
            put32(common, m.data.size()), put16(common, m.name.size()), put16(common, 0);
        out += std::string("PK\x03\x04", 4) + common + m.name + m.data;
        directory += std::string("PK\x01\x02", 4);
        put16(directory, 20);
        directory += common;
        put16(directory, 0), put16(directory, 0), put16(directory, 0), put32(directory, 0),
            put32(directory, offset);
        directory += m.name;
    }
    std::string end("PK\x05\x06", 4);
    // The member count is written twice, for this disk and for the whole archive. `out.size()` is
    // where the directory will start, as it is appended right behind the members. The end record
    // is 22 bytes long.
    put16(end, 0), put16(end, 0), put16(end, members.size()), put16(end, members.size()),
        put32(end, directory.size()), put32(end, out.size()), put16(end, 0);
    return out + directory + end;
}

TEST(WikiArchive, ExportsByPrefixAndImportsBackUnchanged)
{
    Pages from;
    // The length is given because the data contains a zero byte, at which a plain literal would be
    // cut off.
    std::string picture("\x89PNG\r\n\x1a\n\0\xff", 10);
    from.save("english/x", "Title: X\n\nÄrger ||a||\n");
    from.save("en/img/logo.png", wiki::imageContent(picture));
    // The literal is split because a hex escape takes in every hex digit that follows, and the "e"
    // would otherwise join "\x9F".
    from.save("en/Gr\xC3\xBC\xC3\x9F"
              "e",
              "utf8 name");
    from.save("de/y", "y");
    from.save("en/broken.png", "not base64 !");
    from.save("en/latin1", "caf\xe9");

    // The prefix is plain text and not a folder, so "en" also matches "english/x" but not "de/y".
    // Two matching pages are left out of the archive: the picture whose content is not base64, and
    // the page that is not valid UTF-8.
    std::string archive = wiki::exportWiki(from.db, "en");
    base::ZipReader zip = base::ZipReader::fromMemory(archive);
    EXPECT_EQ(zip.strictNames(), (std::vector<std::string>{"english/x", "en/img/logo.png",
                                                           "en/Gr\xC3\xBC\xC3\x9F"
                                                           "e"}));
    // A picture travels as its raw bytes and not as the base64 text kept in the page; the import
    // below turns it back into that text.
    EXPECT_EQ(zip.read("en/img/logo.png"), picture);

    Pages to;
    to.save("english/x", "old");
    // Kept for comparison: importing over an existing page replaces its content but must preserve
    // its creation time. Pages that the archive doesn't name stay untouched.
    auto created = store::getByKeyName<wiki::Wiki>(to.db, "english/x")->created;
    to.save("kept", "stays");
    wiki::importWiki(to.db, archive);
    EXPECT_EQ(to.content("english/x"), "Title: X\n\nÄrger ||a||\n");
    EXPECT_EQ(store::getByKeyName<wiki::Wiki>(to.db, "english/x")->created, created);
    EXPECT_EQ(to.content("en/img/logo.png"), wiki::imageContent(picture));
    EXPECT_EQ(to.content("kept"), "stays");
    EXPECT_EQ(to.content("en/Gr\xC3\xBC\xC3\x9F"
                         "e"),
              "utf8 name");
    // No match still gives a valid archive, the bare end record: 4 bytes of signature and 18 zero
    // bytes.
    EXPECT_EQ(wiki::exportWiki(to.db, "nothing"),
              std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

TEST(WikiArchive, ReadsNamesByTheZipRuleAndKeepsByteOrderMarks)
{
    Pages pages;
    // The first name lacks the UTF-8 flag, so its byte 0x82 is read as "é" from code page 437. The
    // second has the flag and is taken as it stands. The byte order mark belongs to the content
    // and must not be stripped, and the folder entry becomes an empty page.
    wiki::importWiki(pages.db, storedZip({{"caf\x82", "cp437"},
                                          {"Gr\xC3\xBC\xC3\x9F"
                                           "e",
                                           "\xEF\xBB\xBFutf8", true},
                                          {"folder/", ""}}));
    EXPECT_EQ(pages.content("caf\xC3\xA9"), "cp437");
    EXPECT_EQ(pages.content("Gr\xC3\xBC\xC3\x9F"
                            "e"),
              "\xEF\xBB\xBFutf8");
    EXPECT_EQ(pages.content("folder/"), "");
}

TEST(WikiPages, APagesNameCountsInTheVisitorsSpaceAsOftenAsItIsStored)
{
    Pages pages;
    records::createTables(pages.db);
    store::BlobStore(pages.db).createTables();
    designs::VisitorLimits limits;
    // Each name has 10,001 bytes and counts five times, about 50,005 per page. Two pages need some
    // 100,010 and fit; a third would bring the total to about 150,015.
    limits.budgetBytes = 120'000; // room for two such pages
    designs::VisitorSpace space(pages.db, limits);
    const std::string name(10'000, 'n');
    // Empty pages under long names: their names take the disk, five times each.
    for (const char* last : {"1", "2"}) {
        std::vector<wiki::Wiki> page(1);
        page[0].key_name = page[0].id = name + last;
        page[0].content = "";
        wiki::putPages(pages.db, page, &space, false);
    }
    EXPECT_GE(space.used(), 2 * 5 * name.size());
    std::vector<wiki::Wiki> third(1);
    third[0].key_name = third[0].id = name + "3";
    third[0].content = "";
    EXPECT_THROW(wiki::putPages(pages.db, third, &space, false), web::OutOfRoom);
    // The refused page must not be left behind, or the store would hold more than was counted.
    EXPECT_FALSE(pages.content(name + "3"));
    // The pass over the store counts the pages as their writes did.
    EXPECT_EQ(designs::VisitorSpace(pages.db, limits).used(), space.used());
    // Removing a page has to give back exactly what its write was charged. Otherwise the running
    // count would drift from a fresh one over time.
    wiki::removePage(pages.db, name + "1", &space);
    EXPECT_EQ(designs::VisitorSpace(pages.db, limits).used(), space.used());
}

TEST(WikiArchive, StopsAtTheFirstBadMemberAndKeepsThoseBefore)
{
    struct Case {
        std::vector<Member> members;
        std::vector<std::string> stored;
    };
    // In the first case "c" is not valid UTF-8, in the second "b" has a wrong checksum. The import
    // ends there, so members behind it are not stored even though they are sound.
    const std::vector<Case> cases{
        {{{"a", "1"}, {"b", "2"}, {"c", "\xff\xfe"}, {"d", "4"}}, {"a", "b"}},
        {{{"a", "1"}, {"b", "2", false, true}, {"c", "3"}}, {"a"}},
    };
    for (const Case& c : cases) {
        Pages pages;
        EXPECT_THROW(wiki::importWiki(pages.db, storedZip(c.members)), base::ValueError);
        for (const Member& m : c.members) {
            bool kept = std::find(c.stored.begin(), c.stored.end(), m.name) != c.stored.end();
            EXPECT_EQ(pages.content(m.name).has_value(), kept) << m.name;
        }
    }
    // A member that unpacks beyond its bound is refused before it is held whole.
    base::ZipWriter bomb;
    bomb.add("a", "1");
    // One byte more than 64 MiB, that is 67,108,865 bytes of zeros. The good members on either
    // side show that the page before it stays and the one after it is never reached.
    bomb.add("big", std::string((std::size_t(64) << 20) + 1, '\0'));
    bomb.add("c", "3");
    Pages pages;
    EXPECT_THROW(wiki::importWiki(pages.db, bomb.finish()), base::ValueError);
    EXPECT_EQ(pages.content("a"), "1");
    EXPECT_FALSE(pages.content("big") || pages.content("c"));
    // Text that is no zip archive, and an empty upload, are errors and do not count as an archive
    // without pages.
    EXPECT_THROW(wiki::importWiki(pages.db, "no archive"), base::ValueError);
    EXPECT_THROW(wiki::importWiki(pages.db, ""), base::ValueError);
}

TEST(WikiArchive, AVisitorsImportPastTheSpaceKeepsThePagesBeforeAndANameTwiceKeepsTheLater)
{
    // Pages are stored a few at a time; what ends an import still ends it at its own page.
    Pages pages;
    records::createTables(pages.db);
    store::BlobStore(pages.db).createTables();
    designs::VisitorLimits limits;
    limits.budgetBytes = 50'000;
    designs::VisitorSpace space(pages.db, limits);
    // Both entries are named "a" and stand next to each other, so they are likely to meet in one
    // batch, where the later must still win.
    std::vector<Member> members{{"a", "1"}, {"a", "2"}};
    for (int i = 0; i < 600; ++i)
        members.push_back({"p" + std::to_string(i), std::string(100, 'x')});
    EXPECT_THROW(wiki::importWiki(pages.db, storedZip(members), &space, false), web::OutOfRoom);
    EXPECT_EQ(pages.content("a"), "2");
    std::size_t stored = 0;
    // Counts the pages stored without a gap from p0 on. The loop further down then checks that
    // none exists beyond the first missing one, so the import stopped at one point and skipped
    // nothing.
    while (pages.content("p" + std::to_string(stored)))
        ++stored;
    EXPECT_GT(stored, 50u);
    EXPECT_LT(stored, 600u);
    for (std::size_t i = stored; i < 600; ++i)
        EXPECT_FALSE(pages.content("p" + std::to_string(i))) << i;
    // Full to within one page: the one refused would have passed the budget.
    EXPECT_LE(space.used(), limits.budgetBytes);
    // Less than 700 bytes may remain free. The pages of the last batch that still fitted must
    // therefore have been stored, not dropped along with the one that didn't.
    EXPECT_GT(space.used() + 700, limits.budgetBytes);
    EXPECT_EQ(designs::VisitorSpace(pages.db, limits).used(), space.used());
}

/// The wiki's handlers behind their routes, over a database and the shipped templates.
struct WikiSite : Pages {
    // The loader, the services and the handlers are registered before the Application is built
    // from them. The routes name handlers by string, so each name has to match one that
    // registerHandlers() puts into the registry.
    WikiSite()
    {
        // The argument is ignored, so every environment reads wiki pages from the same database.
        // The lambda keeps `this`, which ties it to the place of this object.
        templates.addLoader([this](auto) { return std::make_shared<wiki::WikiLoader>(db); });
        services.provide(config);
        services.provide(templates);
        services.provide(db);
        wiki::registerHandlers(registry);
        app = std::make_unique<web::Application>(
            web::RouteList{{"/wiki/(.*)", "wiki.WikiDisplayHandler"},
                           {"/wikiedit", "wiki.WikiEditHandler"},
                           {"/wikidelete", "wiki.WikiDeleteHandler"},
                           {"/wikigraph", "wiki.WikiGraphHandler"},
                           {"/wikiExport", "wiki.WikiExportHandler"},
                           {"/wikiImport", "wiki.WikiImportHandler"}},
            registry, services);
    }

    // Sends a Content-Type only along with a body, so plain GET requests carry no extra header.
    // The default type is that of an ordinary form post.
    net::HttpResponse request(const std::string& method, const std::string& target,
                              const std::string& body = "",
                              const std::string& type = "application/x-www-form-urlencoded")
    {
        dravo::testing::Pairs headers;
        if (!body.empty())
            headers.emplace_back("Content-Type", type);
        return dravo::testing::serveLocally(
                   *app, dravo::testing::rawRequest(method, target, headers, body))
            .raw;
    }

    // "projectHelp" matters to the tests: it is where a delete leads when the request names no
    // "cont".
    base::Config config{base::parseJson(R"({"templates": {"globals": {"projectHelp": "/wiki/start",
        "buildVersion": "1"}, "supportedLanguages": ["en"], "oldLanguages": {}, "countryMap": {}}})")};
    web::PageTemplates templates{web::PageTemplates::Options{}};
    base::Registry registry;
    web::Services services;
    // Declared last and therefore destroyed first, before the registry, services and templates it
    // was built from.
    std::unique_ptr<web::Application> app;
};

std::string location(const net::HttpResponse& r)
{
    return std::string(r.headers.get("Location", ""));
}

TEST(WikiHandlers, RedirectsCarryEncodedIdsAndNoLineBreaks)
{
    WikiSite site;
    // A page that doesn't exist leads to its editor. The decoded id is encoded again: "&" must
    // become "%26", or it would end the `id` parameter, while "/" may stay.
    EXPECT_EQ(location(site.request("GET", "/wiki/a%26b/c%20d")), "/wikiedit?id=a%26b/c%20d");
    auto saved = site.request("POST", "/wikiedit", "id=a%26b&content=Hi");
    EXPECT_EQ(location(saved), "/wiki/a%26b");
    EXPECT_EQ(site.content("a&b"), "Hi");
    // The decoded "cont" holds a carriage return, a line feed and a zero byte. They are removed,
    // as a line break would otherwise start a header of its own in the response; the rest is kept,
    // giving "/aSet-Cookie:x".
    EXPECT_EQ(
        location(site.request("POST", "/wikiedit", "id=x&content=&cont=/a%0D%0ASet-Cookie:%00x")),
        "/aSet-Cookie:x");
    // Without an id the page is stored under the empty name, and the redirect leads to "/wiki/".
    EXPECT_EQ(location(site.request("POST", "/wikiedit", "content=empty")), "/wiki/");
    EXPECT_EQ(site.content(""), "empty");

    auto shown = site.request("GET", "/wiki/a%26b");
    EXPECT_EQ(shown.status, 200);
    EXPECT_NE(shown.body.find("<p>Hi</p>"), std::string::npos);
    // A missing picture is answered with 404 and not with a redirect to the editor, as a missing
    // text page is.
    EXPECT_EQ(site.request("GET", "/wiki/none.png").status, 404);
    // A "cont" that would run script is no link on the editor.
    auto editor = site.request("GET", "/wikiedit?id=a%26b&cont=javascript:alert(1)");
    EXPECT_EQ(editor.status, 200);
    EXPECT_EQ(editor.body.find("href=\"javascript:"), std::string::npos);
    // The value is still kept in the form as plain text; only its use as a link is refused.
    EXPECT_NE(editor.body.find("value=\"javascript:alert(1)\""), std::string::npos);

    EXPECT_EQ(location(site.request("POST", "/wikidelete", "id=a%26b")), "/wiki/start");
    EXPECT_FALSE(site.content("a&b"));
    // Deleting a page that doesn't exist is no error and redirects as usual.
    EXPECT_EQ(location(site.request("POST", "/wikidelete", "id=gone&cont=/wiki/x")), "/wiki/x");
}

/// The address that the link `text` on `page` leads to, its "&amp;" read back as "&".
std::string linkOf(const std::string& page, const std::string& text)
{
    // Finds the end of the link first, by its text, and then searches backwards for the nearest
    // href. This needs `href` to be the last attribute of the tag.
    std::size_t end = page.find("\">" + text + "<");
    std::size_t start = page.rfind("href=\"", end);
    // Both results are checked before either is used in arithmetic. An empty address then makes
    // the calling test fail with a clear message.
    if (end == std::string::npos || start == std::string::npos)
        return "";
    std::string href = page.substr(start + 6, end - start - 6);
    for (std::size_t at; (at = href.find("&amp;")) != std::string::npos;)
        href.replace(at, 5, "&");
    return href;
}

TEST(WikiHandlers, ThePageToolsComeBackToAPageWhoseIdNeedsEncoding)
{
    WikiSite site;
    // The id contains "?", "#", "%" and a space. Left unencoded, the first two would cut the
    // address short and the "%" would be read as an escape.
    site.save("f?x/a#b 100%", "Hi");
    auto page = site.request("GET", "/wiki/f%3Fx/a%23b%20100%25");
    ASSERT_EQ(page.status, 200);
    // The editor and upload form keep "cont" and lead back to it after a save.
    for (const char* tool : {"Edit sidebar", "Upload picture"}) {
        auto form = site.request("GET", linkOf(page.body, tool));
        // "cont" has passed through the link's query and back into a form field. It must equal the
        // page's own encoded address, neither decoded nor encoded twice.
        EXPECT_NE(form.body.find("name=\"cont\" value=\"/wiki/f%3Fx/a%23b%20100%25\""),
                  std::string::npos)
            << tool << ": " << linkOf(page.body, tool);
    }
}

TEST(WikiHandlers, PicturesAreStoredAsLinesOfBase64AndAnEmptyPostKeepsThem)
{
    WikiSite site;
    const std::string picture("GIF89a\0\xff", 8);
    // Writes the multipart body by hand with "B" as its boundary, so the boundary in the
    // Content-Type header has to match. Only the file's bytes vary; the id and "cont" stay the
    // same.
    auto form = [](const std::string& file) {
        std::string body =
            "--B\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nimg/logo.png"
            "\r\n--B\r\nContent-Disposition: form-data; name=\"cont\"\r\n\r\n/wiki/a b"
            "\r\n--B\r\nContent-Disposition: form-data; name=\"content\"; "
            "filename=\"l.png\"\r\nContent-Type: image/png\r\n\r\n";
        return body + file + "\r\n--B--\r\n";
    };
    auto posted =
        site.request("POST", "/wikigraph", form(picture), "multipart/form-data; boundary=B");
    // Back to the upload form, with both values encoded as query parameters: "/" becomes "%2F" and
    // the space a "+".
    EXPECT_EQ(location(posted), "/wikigraph?id=img%2Flogo.png&cont=%2Fwiki%2Fa+b");
    EXPECT_EQ(site.content("img/logo.png"), wiki::imageContent(picture));
    // Posting the form without choosing a file sends an empty part, which must not wipe the stored
    // picture.
    site.request("POST", "/wikigraph", form(""), "multipart/form-data; boundary=B");
    EXPECT_EQ(site.content("img/logo.png"), wiki::imageContent(picture));

    auto shown = site.request("GET", "/wiki/img/logo.png");
    EXPECT_EQ(shown.body, picture);
    // The data starts as a GIF, yet the type is image/png, so it is not worked out from the bytes.
    EXPECT_EQ(shown.headers.get("Content-Type", ""), "image/png");

    auto exported = site.request("GET", "/wikiExport");
    EXPECT_EQ(exported.headers.get("Content-Type", ""), "application/zip");
    std::string disposition(exported.headers.get("Content-Disposition", ""));
    EXPECT_TRUE(disposition.starts_with("attachment; filename=\"wiki-")) << disposition;
    // The time in the name changes with every run, so only its length is compared with that of a
    // sample. This holds because every part of the time has a fixed number of digits.
    EXPECT_EQ(disposition.size(),
              std::string("attachment; filename=\"wiki-2021-02-03-14-05-06.zip\"").size());
}

} // namespace
} // namespace dravo
