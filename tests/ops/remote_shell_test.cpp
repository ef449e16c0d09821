#include "base/config.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/log.h"
#include "base/registry.h"
#include "base/text.h"
#include "ops/remote_shell.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dravo::ops {
namespace {

const std::string key = "installation-key";

std::string entry(const std::string& password)
{
    return base::toHex(base::hmacMd5(key, password));
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

base::Config shellConfig(const std::string& manhole)
{
    base::Json tree = base::parseJson(R"({"restrictedScripts": {}, "manhole": )" + manhole + "}");
    tree.at("manhole").members().set(
        "users", base::parseJson(R"({"admin": ")" + entry("s3cret") + R"(", "upper": ")" +
                                 upper(entry("s3cret")) + R"(", "nobody": ")" + entry("") + "\"}"));
    tree.at("manhole").members().set("passwordKey", base::Json(key));
    return base::Config(tree);
}

struct Outcome {
    int status;
    std::string output;
};

/// Runs a shell command line of the test and gives its status and output.
Outcome run(const std::string& command)
{
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p))
        out.append(buffer, n);
    const int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

/// The OpenSSH client, fed its password by sshpass, on this machine's loopback only.
std::string ssh(std::uint16_t port, const std::string& user, const std::string& password,
                const std::string& options = "")
{
    return "timeout 30 sshpass -p '" + password +
           "' ssh -F /dev/null -o StrictHostKeyChecking=no " +
           "-o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o PubkeyAuthentication=no " +
           "-o PreferredAuthentications=password -o NumberOfPasswordPrompts=1 " + options + " -p " +
           std::to_string(port) + " " + user + "@127.0.0.1";
}

TEST(RemoteShellPassword, ComparesTheKeyedDigestExactly)
{
    auto log = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope(log, "manhole");
    base::logger("manhole").setLevel(base::LogLevel::Debug);
    const base::Config config = shellConfig(R"({"port": 0})");
    struct Case {
        const char* user;
        const char* password;
        bool admitted;
        const char* line;
    };
    for (const Case& c : {Case{"admin", "s3cret", true, "Connected admin"},
                          Case{"admin", "S3cret", false, "Wrong password for admin"},
                          Case{"upper", "s3cret", false, "Wrong password for upper"},
                          Case{"nobody", "", true, "Connected nobody"},
                          Case{"ghost", "s3cret", false, "Unknown user ghost"}}) {
        log->clear();
        EXPECT_EQ(checkPassword(config, c.user, c.password), c.admitted) << c.user;
        EXPECT_TRUE(log->contains(c.line)) << log->text();
    }
    // The key is read only for a user that exists.
    const base::Config keyless(base::parseJson(R"({"manhole": {"users": {}}})"));
    EXPECT_FALSE(checkPassword(keyless, "ghost", "x"));
}

class RemoteShellTest : public ::testing::Test {
protected:
    std::unique_ptr<RemoteShell> start(const base::Config& config)
    {
        auto shell = std::make_unique<RemoteShell>(config, script::ScriptSettings{}, hostKey);
        shell->startDebugger();
        return shell;
    }

    testing::TempDir dir;
    std::string hostKey = dir / "keys/host_key";
    base::Config config = shellConfig(R"({"port": )" + std::to_string(testing::freeLoopbackPort()) +
                                      R"(, "unencryptedPort": 0})");
};

TEST_F(RemoteShellTest, SshEvaluatesAnExpressionForTheRightPasswordOnly)
{
    auto shell = start(config);
    ASSERT_NE(shell->sshPort(), 0);
    EXPECT_EQ(shell->telnetPort(), 0);
    struct stat info {};
    ASSERT_EQ(::stat(hostKey.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    Outcome right = run(ssh(shell->sshPort(), "admin", "s3cret") + " '6 * 7'");
    EXPECT_EQ(right.status, 0) << right.output;
    EXPECT_EQ(right.output, "42\n");
    Outcome failing = run(ssh(shell->sshPort(), "admin", "s3cret") + " '1 / 0'");
    EXPECT_EQ(failing.status, 1);
    EXPECT_NE(failing.output.find("ZeroDivisionError"), std::string::npos) << failing.output;

    for (const char* user : {"admin", "ghost"}) {
        Outcome wrong = run(ssh(shell->sshPort(), user, "wrong") + " '6 * 7'");
        EXPECT_NE(wrong.status, 0) << user;
        EXPECT_EQ(wrong.output.find("42"), std::string::npos) << wrong.output;
    }
}

TEST_F(RemoteShellTest, SshTerminalKeepsVariablesAndBindsTheServersNames)
{
    auto shell = start(config);
    const std::string keys = "x = 6\\r"
                             "if x:\\r  y = x * 7\\r\\r"
                             "y\\r"
                             "checkPassword(\"admin\", \"s3cret\")\\r"
                             "config[\"manhole\"][\"passwordKey\"]\\r"
                             "logger.info(\"from the shell\")\\r"
                             "\\004";
    Outcome typed = run("(printf '" + keys + "'; sleep 3) | " +
                        ssh(shell->sshPort(), "admin", "s3cret", "-tt"));
    EXPECT_NE(typed.output.find("42"), std::string::npos) << typed.output;
    EXPECT_NE(typed.output.find("True"), std::string::npos) << typed.output;
    EXPECT_NE(typed.output.find("'" + key + "'"), std::string::npos) << typed.output;
    EXPECT_NE(typed.output.find(">>> "), std::string::npos);
}

TEST_F(RemoteShellTest, TelnetLogsInAndStartsWithAnEmptyNamespace)
{
    const std::int64_t port = testing::freeLoopbackPort();
    const base::Config telnetOnly =
        shellConfig(R"({"port": null, "unencryptedPort": )" + std::to_string(port) +
                    R"(, "interface": "127.0.0.1"})");
    auto shell = start(telnetOnly);
    EXPECT_EQ(shell->sshPort(), 0);
    ASSERT_EQ(shell->telnetPort(), port);

    // A telnet client: each answer is read up to the prompt it ends with.
    testing::RawClient good(shell->telnetPort(), std::chrono::seconds(15));
    good.readUntil("Username: ");
    good.send("admin\r\n");
    good.readUntil("Password: ");
    good.send("s3cret\r\n");
    good.readUntil(">>> ");
    good.send("\xff\xfd\x01"
              "20 + 22\r\n"); // a telnet command in the stream is no input
    EXPECT_NE(good.readUntil("42").find("42"), std::string::npos);
    good.send("config\r\n");
    EXPECT_NE(good.readUntil("NameError").find("NameError"), std::string::npos);

    testing::RawClient wrong(shell->telnetPort(), std::chrono::seconds(15));
    wrong.readUntil("Username: ");
    wrong.send("admin\r\nwrong\r\n");
    const std::string refused = wrong.readUntil("Login incorrect");
    EXPECT_NE(refused.find("Login incorrect"), std::string::npos) << refused;
    EXPECT_EQ(refused.find(">>> "), std::string::npos);
}

TEST_F(RemoteShellTest, TelnetFailureLeavesSshOpenAndTakenSshPortIsThrown)
{
    auto log = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope(log, "manhole");
    base::Json tree = shellConfig(R"({"unencryptedPort": 1})").tree();
    auto first = start(config);
    tree.at("manhole").members().set("port", base::Json(std::int64_t{first->sshPort()}));
    const base::Config taken(tree);
    EXPECT_ANY_THROW(start(taken));
    EXPECT_FALSE(log->contains("No telnet support"));

    // An SSH port that is free, and a telnet side without its interface.
    tree.at("manhole").members().set("port", base::Json(std::int64_t{testing::freeLoopbackPort()}));
    const base::Config half(tree);
    RemoteShell shell(half, script::ScriptSettings{}, hostKey);
    shell.startDebugger();
    EXPECT_TRUE(log->contains("No telnet support"));
    EXPECT_NE(shell.sshPort(), 0);
}

} // namespace
} // namespace dravo::ops

namespace dravo::ops {
namespace {

TEST(RemoteShellEntry, TheRegisteredStartOpensTheShellUntilItsOwnerGoes)
{
    testing::TempDir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path()); // the host key goes to data/ of the working folder
    const std::int64_t port = testing::freeLoopbackPort();
    base::Json tree =
        shellConfig(R"({"port": )" + std::to_string(port) + R"(, "unencryptedPort": null})").tree();
    tree.members().set("restrictedScripts", base::parseJson(R"({"useRestrictedPython": true,
        "allowedImports": ["math"]})"));
    const base::Config config(tree);
    base::Registry registry;
    registerRemoteShell(registry);
    using Factory = std::function<std::shared_ptr<void>(const base::Config&)>;
    std::shared_ptr<void> shell =
        registry.resolve<Factory>("standalone.qlxmanhole.startDebugger")(config);
    EXPECT_TRUE(testing::acceptsConnections(static_cast<std::uint16_t>(port)));
    EXPECT_TRUE(std::filesystem::exists("data/manhole_host_key"));
    shell.reset();
    EXPECT_FALSE(testing::acceptsConnections(static_cast<std::uint16_t>(port)));
    std::filesystem::current_path(previous);
}

} // namespace
} // namespace dravo::ops
