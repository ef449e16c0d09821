/*
 * Sends requests to the account pages of a test server and checks both the answer and what the
 * account store holds afterwards. Each test builds its own Office, so changes made by one do not
 * reach another. The jar passed with a request decides who is asking: administrator, operator or a
 * visitor without a session. Pages are fetched with GET and changes are posted to the paths ending
 * in 2, after which the tests read the name, password hash and role back through accounts, or look
 * at the next answer.
 */
#include "auth_fixture.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::testing::Answer;
using dravo::testing::AuthServer;
using Jar = std::map<std::string, std::string>;

namespace {

// Common starting point: one administrator and one operator, both signed in. The jar called nobody
// stays empty and so stands for a visitor without a session.
struct Office : AuthServer {
    Office()
    {
        addAccount("admin@x", "a", "Admin");
        addAccount("op@x", "o", "Operator");
        // The operator gets a name because later tests look for Otto in links and check whether a
        // request has changed it.
        accounts->setUser("op@x", {.name = "Otto"});
        // Signing in needs the stored account and its password, so it comes after both accounts
        // are added.
        admin = signInAs("admin@x", "a");
        op = signInAs("op@x", "o");
    }
    Jar admin, op, nobody;
};

} // namespace

TEST(UserPages, AdministratorListsAddsEditsAndDeletes)
{
    Office s;
    // A fixed creation time with milliseconds makes the list predictable: 09:05:07.123 has to
    // appear as 09:05:07.
    s.sqlite("update LocalUser set created = '2024-02-03 09:05:07.123' where email = 'op@x';");
    // An account whose License row is removed has no role; the list has to show it with the word
    // none instead of leaving it out or failing.
    s.accounts->setUser("norole@x", {});
    s.sqlite("delete from License where email = 'norole@x';");
    Answer list = s.send("GET", "/userlist", {}, &s.admin);
    ASSERT_EQ(list.status(), 200);
    // Compares positions in the page, so the list has to be in order of address. If admin@x were
    // missing, find would give npos, the largest value, and the check would fail.
    EXPECT_LT(list.body().find("admin@x"), list.body().find("op@x"));
    EXPECT_TRUE(list.has("<td>2024-02-03 09:05:07</td>"));
    // Two encodings lie on top of each other: the address is percent-encoded for the query, so @
    // becomes %40, and then each & is written as &amp; for the HTML attribute.
    EXPECT_TRUE(list.has("href=\"/useredit?email=op%40x&amp;username=Otto&amp;type=Operator\""));
    EXPECT_TRUE(list.has("href=\"/userdelete?email=op%40x\""));
    EXPECT_TRUE(list.has("<td>none</td>"));

    Answer add = s.send("GET", "/useredit?addUser=1", {}, &s.admin);
    EXPECT_TRUE(add.has("<label for=\"user-email\">"));
    EXPECT_TRUE(add.has("<option value=\"User\" selected>")); // the least role unless chosen
    Answer saved = s.send(
        "POST", "/useredit2",
        {{"email", "new@x"}, {"password", "n"}, {"username", "Nina"}, {"type", "User"}}, &s.admin);
    EXPECT_EQ(saved.location(), "/userlist");
    // The role is not part of the account found by address; it is read by account id from the role
    // record, where edition holds its name.
    EXPECT_EQ(s.accounts->roleRecord(s.accounts->getId("new@x"))->edition, "User");
    // Empty fields keep what is stored.
    s.send("POST", "/useredit2",
           {{"email", "new@x"}, {"password", ""}, {"username", ""}, {"type", ""}}, &s.admin);
    auto kept = s.accounts->findByEmail("new@x").value();
    EXPECT_EQ(kept.name, "Nina");
    // Hashing the same password with the same config gives the same result, so the first password
    // can be compared. An empty field must not store the hash of an empty password.
    EXPECT_EQ(kept.passwordHash, auth::Accounts::hashPassword(s.config, "n"));

    Answer edit = s.send("GET", "/useredit?email=new%40x&username=Nina&type=User", {}, &s.admin);
    EXPECT_TRUE(edit.has("name=\"email\" value=\"new@x\""));
    EXPECT_TRUE(edit.has("<option value=\"User\" selected>User</option>"));
    EXPECT_TRUE(edit.has("value=\"\" autocomplete=\"new-password\"")); // no hash reaches the page

    // The query decodes to <new>, which is no stored account. The confirmation page is shown all
    // the same and has to escape the text it repeats.
    Answer ask = s.send("GET", "/userdelete?email=%3Cnew%3E", {}, &s.admin);
    EXPECT_TRUE(ask.has("&lt;new&gt;"));
    EXPECT_FALSE(ask.has("<new>"));
    EXPECT_TRUE(ask.has("action=\"/userdelete2\""));
    EXPECT_EQ(s.send("POST", "/userdelete2", {{"email", "new@x"}}, &s.admin).location(),
              "/userlist");
    EXPECT_FALSE(s.accounts->findByEmail("new@x"));
    // Deleting an address that has no account ends in the same redirect as a real deletion.
    EXPECT_EQ(s.send("POST", "/userdelete2", {{"email", "ghost@x"}}, &s.admin).location(),
              "/userlist");
}

TEST(UserPages, AnUnknownRoleIsRefusedInWordsAndNothingIsStored)
{
    Office s;
    // Taken before the loop because the last case posts a new password for this existing account;
    // an equal hash afterwards shows that the refusal came before any storing.
    const auto opHash = s.accounts->findByEmail("op@x")->passwordHash;
    // Role names are matched with their case, so admin is refused although Admin exists. The words
    // are compared as they stand in the page, with quotes as &#34; and the tags of the third case
    // escaped.
    const struct {
        const char* email;
        const char* type;
        const char* language;
        const char* words;
    } cases[] = {
        {"new@x", "Superuser", "en",
         "There is no role &#34;Superuser&#34;; the roles are Admin, Device, Operator and User."},
        {"new@x", "admin", "de",
         "Es gibt keine Rolle &#34;admin&#34;; die Rollen sind Admin, Device, Operator und User."},
        {"op@x", "<b>Root</b>", "en", "There is no role &#34;&lt;b&gt;Root&lt;/b&gt;&#34;;"},
    };
    for (const auto& c : cases) {
        Answer refused =
            s.send("POST", "/useredit2",
                   {{"email", c.email}, {"password", "p"}, {"username", "Nina"}, {"type", c.type}},
                   &s.admin, {{"Accept-Language", c.language}});
        EXPECT_EQ(refused.status(), 422) << c.type;
        EXPECT_TRUE(refused.has(c.words)) << refused.body();
        EXPECT_TRUE(refused.has("id=\"user-role-error\" role=\"alert\"")) << c.type;
        // The form again, with what was entered but the password.
        EXPECT_TRUE(refused.has("value=\"" + std::string(c.email) + "\"")) << c.type;
        EXPECT_TRUE(refused.has("action=\"/useredit2\"")) << c.type;
    }
    // Checked after the loop, so it covers both cases that would have created the account as well
    // as the one that would have changed an existing one.
    EXPECT_FALSE(s.accounts->findByEmail("new@x"));
    EXPECT_EQ(s.accounts->findByEmail("op@x")->passwordHash, opHash);
    EXPECT_EQ(s.accounts->roleRecord(s.accounts->getId("op@x"))->edition, "Operator");
}

TEST(UserPages, OthersSeeAndChangeOnlyTheirOwnAccount)
{
    Office s;
    Answer list = s.send("GET", "/userlist", {}, &s.op);
    // A signed-in user without the role gets 403, whereas a visitor without a session is sent to
    // the sign-in page.
    EXPECT_EQ(list.status(), 403);
    EXPECT_TRUE(list.has("This page needs the role Admin.")) << list.body();
    // The parameters of another account are ignored for anybody but an administrator.
    Answer form = s.send("GET", "/useredit?email=admin%40x&username=A&type=Admin", {}, &s.op);
    ASSERT_EQ(form.status(), 200);
    // The query names the administrator, but the form is filled from the account of the session.
    // Role field, group link and link to the user list are left out as well.
    EXPECT_TRUE(form.has("name=\"email\" value=\"op@x\""));
    EXPECT_FALSE(form.has("admin@x"));
    EXPECT_FALSE(form.has("name=\"type\""));
    EXPECT_FALSE(form.has("/addGroupMember"));
    EXPECT_FALSE(form.has("href=\"/userlist\""));

    const auto adminHash = s.accounts->findByEmail("admin@x")->passwordHash;
    // Posting for a foreign address looks like an ordinary return to the start page; that nothing
    // happened shows only in the stored hash and role.
    Answer other = s.send("POST", "/useredit2",
                          {{"email", "admin@x"}, {"password", "mine"}, {"type", "User"}}, &s.op);
    EXPECT_EQ(other.location(), "/");
    EXPECT_EQ(s.accounts->findByEmail("admin@x")->passwordHash, adminHash);
    EXPECT_EQ(s.accounts->roleRecord(s.accounts->getId("admin@x"))->edition, "Admin");

    // On the own account the password is taken over, while the name and the role sent along are
    // ignored: Otto stays Otto and the role stays Operator.
    s.send("POST", "/useredit2",
           {{"email", "op@x"}, {"password", "o2"}, {"username", "X"}, {"type", "Admin"}}, &s.op);
    auto op = s.accounts->findByEmail("op@x").value();
    EXPECT_EQ(op.passwordHash, auth::Accounts::hashPassword(s.config, "o2"));
    EXPECT_EQ(op.name, "Otto");
    EXPECT_EQ(s.accounts->roleRecord(s.accounts->getId("op@x"))->edition, "Operator");

    Answer refused = s.send("POST", "/userdelete2", {{"email", "admin@x"}}, &s.op);
    EXPECT_EQ(refused.status(), 403);
    EXPECT_TRUE(refused.has("This page needs the role Admin."));
    EXPECT_TRUE(s.accounts->findByEmail("admin@x"));
}

TEST(UserPages, NobodySignedInChangesNothing)
{
    Office s;
    // Without a session this post leads to the start page, not to the sign-in page as the deletion
    // below does.
    EXPECT_EQ(
        s.send("POST", "/useredit2", {{"email", "op@x"}, {"password", "x"}}, &s.nobody).location(),
        "/");
    EXPECT_EQ(s.accounts->findByEmail("op@x")->passwordHash,
              auth::Accounts::hashPassword(s.config, "o"));
    EXPECT_TRUE(s.send("POST", "/userdelete2", {{"email", "op@x"}}, &s.nobody)
                    .location()
                    .starts_with("http://127.0.0.1:8080/login"));
    EXPECT_TRUE(s.accounts->findByEmail("op@x"));
    for (const char* page : {"/userlist", "/useredit", "/userdelete?email=op%40x"})
        EXPECT_TRUE(s.send("GET", page, {}, &s.nobody)
                        .location()
                        .starts_with("http://127.0.0.1:8080/login"))
            << page;
    // A change is never made by a link.
    EXPECT_EQ(s.send("GET", "/userdelete2?email=op%40x", {}, &s.admin).status(), 405);
    EXPECT_EQ(s.send("GET", "/useredit2?email=op%40x&password=x", {}, &s.admin).status(), 405);
    EXPECT_TRUE(s.accounts->findByEmail("op@x"));
}

TEST(UserPages, AFormPostedFromAPageOfAnotherSiteIsRefused)
{
    Office s;
    // Has to exist before the requests are sent, since the log entry checked after the loop is
    // written while they are handled.
    dravo::testing::LogCapture logs;
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // The origin is compared with its port, so 8081 is foreign to 8080, and Origin outranks
    // Referer. With none of these headers the post is accepted, as programs send none. The value
    // same-site is refused too, because another port on the same host still counts as the same
    // site. A Bearer header lifts the check, a Basic header does not, since browsers add that one
    // by themselves.
    struct Case {
        const char* what;
        Jar* jar;
        Headers headers;
        bool refused;
    } cases[] = {
        {"another site", &s.admin, {{"Origin", "http://evil.example"}}, true},
        {"another port", &s.admin, {{"Origin", "http://127.0.0.1:8081"}}, true},
        {"no origin of its own", &s.admin, {{"Origin", "null"}}, true},
        {"referer of another site", &s.admin, {{"Referer", "http://evil.example/form"}}, true},
        {"origin wins over referer",
         &s.admin,
         {{"Origin", "http://evil.example"}, {"Referer", "http://127.0.0.1:8080/useredit"}},
         true},
        {"own page", &s.admin, {{"Origin", "http://127.0.0.1:8080"}}, false},
        {"own page by referer", &s.admin, {{"Referer", "http://127.0.0.1:8080/useredit?x"}}, false},
        {"a program", &s.admin, {}, false},
        {"the browser says another site", &s.admin, {{"Sec-Fetch-Site", "cross-site"}}, true},
        {"the browser says another port", &s.admin, {{"Sec-Fetch-Site", "same-site"}}, true},
        {"the browser says own page", &s.admin, {{"Sec-Fetch-Site", "same-origin"}}, false},
        {"an address typed", &s.admin, {{"Sec-Fetch-Site", "none"}}, false},
        {"no session", &s.nobody, {{"Origin", "http://evil.example"}}, false},
        {"a token",
         &s.admin,
         {{"Origin", "http://evil.example"}, {"Authorization", "Bearer x"}},
         false},
        {"credentials the browser adds for a proxy",
         &s.admin,
         {{"Origin", "http://evil.example"}, {"Authorization", "Basic YWRtaW46c2VjcmV0"}},
         true},
    };
    for (const Case& c : cases) {
        // Restores the name in each round; otherwise the value left by an accepted case would make
        // the next refused one look as if it had been stored.
        s.accounts->setUser("op@x", {.name = "Otto"});
        Answer a = s.send("POST", "/useredit2", {{"email", "op@x"}, {"username", "Changed"}}, c.jar,
                          c.headers);
        EXPECT_EQ(a.status() == 403, c.refused) << c.what << " " << a.status();
        const bool changed = s.accounts->findByEmail("op@x")->name == "Changed";
        // The case without a session is not refused as foreign, yet it changes nothing either,
        // hence the second condition on the jar.
        EXPECT_EQ(changed, !c.refused && c.jar == &s.admin) << c.what;
        if (c.refused) {
            EXPECT_TRUE(a.has("sent from a page of another site")) << c.what;
        }
    }
    EXPECT_TRUE(
        logs.contains("Refused POST /useredit2 sent from another site (http://evil.example)"));
    // The same check guards the deletion, and its message follows the language the request asks
    // for.
    Answer german = s.send("POST", "/userdelete2", {{"email", "op@x"}}, &s.admin,
                           {{"Origin", "http://evil.example"}, {"Accept-Language", "de"}});
    EXPECT_EQ(german.status(), 403);
    EXPECT_TRUE(german.has("von einer Seite einer anderen Website")) << german.body();
    EXPECT_TRUE(s.accounts->findByEmail("op@x"));
}

TEST(UserPages, AdministratorWhoDeletesTheOwnAccountLosesTheRights)
{
    Office s;
    s.send("POST", "/userdelete2", {{"email", "admin@x"}}, &s.admin);
    // The jar still holds the session from before the deletion, so this shows that the old session
    // no longer opens the list. The exact answer is left open; anything but 200 will do.
    EXPECT_NE(s.send("GET", "/userlist", {}, &s.admin).status(), 200);
}

TEST(UserPages, NavigationMarksMyAccountOnlyOnTheOwnForm)
{
    Office s;
    const std::string users = "href=\"/userlist\" aria-current=\"page\"";
    const std::string mine = "href=\"/useredit\" aria-current=\"page\"";
    // In each case exactly one of the two entries is marked. The own address in the query still
    // counts as the own account, while editing somebody else, adding and deleting belong to the
    // user list.
    struct Case {
        std::string page;
        bool usersCurrent, mineCurrent;
    } cases[] = {
        {"/useredit", false, true},
        {"/useredit?email=admin%40x&type=Admin", false, true},
        {"/useredit?email=op%40x&type=Operator", true, false},
        {"/useredit?addUser=1", true, false},
        {"/userdelete?email=op%40x", true, false},
    };
    for (const Case& c : cases) {
        Answer a = s.send("GET", c.page, {}, &s.admin);
        ASSERT_EQ(a.status(), 200) << c.page;
        EXPECT_EQ(a.has(users), c.usersCurrent) << c.page;
        EXPECT_EQ(a.has(mine), c.mineCurrent) << c.page;
    }
}

TEST(UserPages, GermanRoleLabelsKeepTheirValues)
{
    Office s;
    // The language is chosen here by an entry in the jar, not by a request header.
    s.admin["LANGUAGE"] = "de";
    Answer form = s.send("GET", "/useredit?email=op%40x&type=Operator", {}, &s.admin);
    // Only the visible label is translated. The value has to stay Operator, because the save
    // refuses role names it does not know.
    EXPECT_TRUE(form.has("<option value=\"Operator\" selected>Bediener</option>"));
    EXPECT_TRUE(form.has("Benutzer bearbeiten"));
}

TEST(UserPages, AFailedSaveIsAnErrorNotASuccess)
{
    Office s;
    // The trigger makes every insert into LocalUser fail. It is created after the Office, whose
    // own accounts still have to be stored.
    s.sqlite(
        "create trigger refuse before insert on LocalUser begin select raise(abort, 'full'); end;");
    Answer a = s.send("POST", "/useredit2", {{"email", "new@x"}, {"password", "n"}}, &s.admin);
    EXPECT_EQ(a.status(), 500);
    // A successful save redirects, so an empty location makes sure the failure is not passed off
    // as one.
    EXPECT_TRUE(a.location().empty());
}
