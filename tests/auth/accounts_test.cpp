/*
 * Tests the account store directly, without going through web requests: how passwords and user ids
 * are hashed, how accounts and their role records are created, changed and removed together, and
 * how roles are judged. Every AuthServer starts from a fresh database, so the tests share no
 * accounts. Expected hashes are computed from the keys in authConfig(), so changing a key there
 * changes both sides.
 */
#include "auth_fixture.h"

#include <gtest/gtest.h>

using namespace dravo;
using dravo::testing::AuthServer;

namespace {

// value() throws when there is no such account, so an empty result means an account without a
// password.
std::optional<std::string> hashOf(AuthServer& s, const std::string& email)
{
    return s.accounts->findByEmail(email).value().passwordHash;
}

} // namespace

TEST(Accounts, PasswordHashIsHmacMd5OfTheUtf8Bytes)
{
    base::Config rfc(base::parseJson(R"({"openIdConnectProvider": {"passwordKey": "Jefe"}})"));
    // RFC 2104's own example.
    EXPECT_EQ(auth::Accounts::hashPassword(rfc, "what do ya want for nothing?"),
              "750c783e6ab0b503eaa86e310a5db738");
    AuthServer s;
    std::string umlaut = auth::Accounts::hashPassword(s.config, "Größe");
    // Spells out the UTF-8 bytes of the umlaut and the sharp s. The literal is split before the
    // "e" because a hex escape would take that letter as another digit.
    EXPECT_EQ(umlaut, base::toHex(base::hmacMd5("password-key", "Gr\xc3\xb6\xc3\x9f"
                                                                "e")));
    EXPECT_NE(umlaut, auth::Accounts::hashPassword(rfc, "Größe"));
    EXPECT_EQ(auth::Accounts::hashPassword(s.config, ""),
              base::toHex(base::hmacMd5("password-key", "")));
    // A key that is not text is refused, not converted.
    base::Config numeric(base::parseJson(R"({"openIdConnectProvider": {"passwordKey": 7}})"));
    EXPECT_THROW(auth::Accounts::hashPassword(numeric, "x"), base::TypeError);
}

TEST(Accounts, UserIdFollowsTheLastPartner)
{
    AuthServer s;
    EXPECT_EQ(s.accounts->localPartner(), "local");
    // The hashed text is the partner's name twice and then the address, under USER_NAME_KEY. The
    // same address therefore has another id at another partner.
    EXPECT_EQ(s.accounts->getId("Ann@x"),
              base::toHex(base::hmacMd5("name-key", "local@local:Ann@x")));
    EXPECT_NE(s.accounts->getId("ann@x"), s.accounts->getId("Ann@x")); // case counts
    EXPECT_EQ(s.accounts->userIdFor("outside", "a@b"),
              base::toHex(base::hmacMd5("name-key", "outside@outside:a@b")));

    // With no partners there is no last one to form an id with.
    base::Json none = dravo::testing::authConfig();
    none["openIdConnect"]["connectPartners"] = base::Json::object();
    base::Config bare(none);
    auth::Accounts without(bare, s.db);
    EXPECT_THROW(without.getId("a@b"), base::ValueError);
}

TEST(Accounts, SetUserCreatesOnceAndChangesOnlyWhatIsGiven)
{
    AuthServer s;
    // Even a call without any details creates both records, the account and its role, with the
    // optional fields unset.
    s.accounts->setUser("ann@x", {});
    auto first = s.accounts->findByEmail("ann@x").value();
    EXPECT_EQ(first.id, first.key_name);
    EXPECT_EQ(first.id->size(), 36u);
    EXPECT_FALSE(first.name);
    EXPECT_FALSE(first.passwordHash);
    auto role = s.accounts->roleRecord(s.accounts->getId("ann@x")).value();
    EXPECT_EQ(role.email, "ann@x");
    EXPECT_FALSE(role.edition);

    s.accounts->setUser("ann@x", {.name = "Ann", .pwd = "pw", .type = "Operator"});
    EXPECT_EQ(hashOf(s, "ann@x"), auth::Accounts::hashPassword(s.config, "pw"));
    // Empty texts leave everything as it is; "-" removes the password.
    s.accounts->setUser("ann@x", {.pwdHash = "", .name = "", .pwd = "", .type = ""});
    auto kept = s.accounts->findByEmail("ann@x").value();
    EXPECT_EQ(kept.name, "Ann");
    EXPECT_EQ(kept.passwordHash, auth::Accounts::hashPassword(s.config, "pw"));
    EXPECT_EQ(kept.id, first.id);
    EXPECT_EQ(kept.created, first.created);
    EXPECT_EQ(s.accounts->roleRecord(s.accounts->getId("ann@x"))->edition, "Operator");
    s.accounts->setUser("ann@x", {.pwd = "-"});
    EXPECT_FALSE(hashOf(s, "ann@x"));
    // A ready hash is stored as given, whereas `pwd` is hashed first.
    s.accounts->setUser("ann@x", {.pwdHash = "0123"});
    EXPECT_EQ(hashOf(s, "ann@x"), "0123");
    // Five calls for one address leave one row in each table, so later calls changed the existing
    // rows.
    EXPECT_EQ(s.sqlite("select count(*) from LocalUser; select count(*) from License;"), "1\n1\n");
}

TEST(Accounts, DelUserRemovesAccountAndRoleOnlyWithTheRightHash)
{
    AuthServer s;
    s.addAccount("bob@x", "pw", "Admin");
    // A wrong hash must leave the account in place, which the next line confirms.
    EXPECT_FALSE(s.accounts->delUser("bob@x", auth::Accounts::hashPassword(s.config, "wrong")));
    EXPECT_TRUE(s.accounts->findByEmail("bob@x"));
    EXPECT_TRUE(s.accounts->delUser("bob@x", auth::Accounts::hashPassword(s.config, "pw")));
    EXPECT_FALSE(s.accounts->findByEmail("bob@x"));
    EXPECT_FALSE(s.accounts->roleRecord(s.accounts->getId("bob@x")));
    // The account is already gone, so even a call without a hash reports that nothing was removed.
    EXPECT_FALSE(s.accounts->delUser("bob@x"));
}

TEST(Accounts, RoleTest)
{
    AuthServer s;
    s.addAccount("admin@x", "a", "Admin");
    s.addAccount("op@x", "o", "Operator");
    const std::string admin = s.accounts->getId("admin@x"), op = s.accounts->getId("op@x");
    const std::string nobody = s.accounts->getId("nobody@x");
    // `administrator` depends on the id alone and repeats across rows with the same id. An id
    // without a record passes verifyLicense() yet is no administrator, so the two calls cannot
    // replace each other. Empty ids and those starting with the configured prefix "tmp" fail both.
    struct Case {
        std::string id, role;
        bool verify, administrator;
    } cases[] = {
        {admin, "Admin", true, true},        {op, "Admin", false, false},
        {op, "Operator", true, false},       {nobody, "Admin", true, false}, // no record: kept so
        {"", "Admin", false, false},         {"", "User", false, false},
        {"tmp12345", "Admin", false, false}, {"tmp12345", "User", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s.accounts->verifyLicense(c.id, c.role), c.verify) << c.id << " " << c.role;
        EXPECT_EQ(s.accounts->isAdministrator(c.id), c.administrator) << c.id;
    }
}
