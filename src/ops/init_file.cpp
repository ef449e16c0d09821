/*
 * Executes a JSON list of provisioning commands, either at start-up through `init` or on request
 * through `ExecuteInitHandler::prepare`; both go through `doInit`. That parses the configured
 * file, wraps each element in a `Command` and passes it to one `Provisioning`, which picks the
 * action by the member "type". Failures travel as exceptions: `init` logs them, the handler lets
 * them out. Only the start-up run deletes the file, once `doInit` has returned. A deleted import
 * source is what tells a later run that this import is done.
 */
#include "ops/init_file.h"

#include "auth/accounts.h"
#include "auth/tokens.h"
#include "base/config.h"
#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/registry.h"
#include "designs/package.h"
#include "store/database.h"
#include "web/application.h"
#include "web/response.h"
#include "web/services.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace dravo::ops {

namespace {

base::Logger& log()
{
    return base::logger("init");
}

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/// The whole file, or nothing when no file is there; SystemError when one is there and cannot
/// be read.
std::optional<std::string> readIfPresent(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT)
            return std::nullopt;
        throw base::SystemError(base::format("cannot open \"{}\": {}", path, std::strerror(errno)));
    }
    std::ostringstream bytes;
    // An empty file sets the fail bit of `bytes`, not the bad bit of `in`, so it yields an empty
    // string rather than an error.
    bytes << in.rdbuf();
    if (in.bad())
        throw base::SystemError(base::format("cannot read \"{}\"", path));
    return std::move(bytes).str();
}

void removeFile(const std::string& path)
{
    if (::unlink(path.c_str()) != 0)
        throw base::SystemError(
            base::format("cannot delete \"{}\": {}", path, std::strerror(errno)));
}

/// One element of the command list with its position, for messages that never quote a value.
class Command {
public:
    // Keeps a reference to the element, not a copy, so the parsed list must outlive the command.
    // `index` counts from 1, as `doInit` passes it.
    Command(const base::Json& value, std::size_t index) : value_(value), index_(index)
    {
        if (!value.isObject())
            throw base::TypeError(base::format("command {} is not an object", index_));
    }

    bool has(std::string_view member) const { return value_.contains(member); }

    const base::Json& member(std::string_view name) const
    {
        if (const base::Json* found = value_.find(name))
            return *found;
        throw base::KeyError(
            base::format("command {} lacks the member \"{}\"", index_, std::string(name)));
    }

    /// A text or null; null and an empty text mean "leave as it is".
    std::optional<std::string> textOrNull(std::string_view name) const
    {
        // Null is accepted but absence is not: `member` throws KeyError when the name is missing,
        // so a caller for which it is optional asks `has` first.
        const base::Json& value = member(name);
        if (value.isNull())
            return std::nullopt;
        if (!value.isText())
            throw base::TypeError(base::format("member \"{}\" of command {} must be a text or null",
                                               std::string(name), index_));
        return value.text();
    }

    // Stricter than `textOrNull`: for {"email": null} this throws TypeError. The reference points
    // into the parsed list.
    const std::string& text(std::string_view name) const
    {
        const base::Json& value = member(name);
        if (!value.isText())
            throw base::TypeError(base::format("member \"{}\" of command {} must be a text",
                                               std::string(name), index_));
        return value.text();
    }

private:
    const base::Json& value_;
    std::size_t index_;
};

/// Runs one command. Each reads all its members before it changes anything.
class Provisioning {
public:
    explicit Provisioning(const web::Services& services)
        : services_(services), accounts_(services.get<auth::Accounts>())
    {
    }

    void run(const Command& command, const base::Json& type)
    {
        // A type that is no text, such as 5, is skipped like an unknown name. Names are compared
        // exactly, so "adduser" also does nothing. A missing type never gets here, as `doInit`
        // fetches it with `member`, which throws.
        if (!type.isText())
            return;
        const std::string& name = type.text();
        if (name == "addUser")
            addUser(command);
        else if (name == "deleteUser")
            deleteUser(command);
        else if (name == "importPackage")
            importPackage(command);
        else if (name == "importWiki")
            importWiki(command);
        else if (name == "createApplication")
            createApplication(command);
    }

private:
    void addUser(const Command& command)
    {
        const std::string& email = command.text("email");
        log().info("Adding user {}", email);
        // Gathers the values first, so that a missing or mistyped member throws before `setUser`
        // is called. With "passwordHash": null and "password": "x", neither field receives a text
        // and "x" is ignored. "name" and "role" must be present, though they may be null.
        auth::AccountChange change;
        // The mere presence of a ready hash decides: the plain password is then not read.
        if (command.has("passwordHash"))
            change.pwdHash = command.textOrNull("passwordHash");
        else
            change.pwd = command.textOrNull("password");
        change.name = command.textOrNull("name");
        change.type = command.textOrNull("role");
        accounts_.setUser(email, change);
        log().info("User added");
    }

    void deleteUser(const Command& command)
    {
        const std::string& email = command.text("email");
        log().info("Deleting user {}", email);
        accounts_.delUser(email);
        log().info("User deleted");
    }

    // Reads the source before the other members, so a command whose source is gone returns without
    // its owner or target being looked at.
    void importPackage(const Command& command)
    {
        const std::string& source = command.text("source");
        std::optional<std::string> zip = readSource(source);
        if (!zip)
            return;
        log().info("Import package {}", source);
        // "userId" wins and is taken as it stands; only without it is the text in "user" turned
        // into an id by the accounts.
        std::string owner =
            command.has("userId") ? command.text("userId") : accounts_.getId(command.text("user"));
        std::string target;
        if (command.has("target"))
            target = command.textOrNull("target").value_or("");
        designs::importPackage(services_, target, *zip, owner);
        log().info("Import package done");
        // Deletion comes last, so an import that throws keeps its source for another run. If
        // command 2 of 3 is an import and command 3 fails, the next run repeats command 1, skips
        // command 2 with a warning and tries command 3 again.
        removeFile(source);
    }

    void importWiki(const Command& command)
    {
        const std::string& source = command.text("source");
        std::optional<std::string> zip = readSource(source);
        if (!zip)
            return;
        log().info("Import wiki from {}", source);
        // Looked up only after the source was read, so a server without a wiki fails only when
        // there is something to import.
        auto* wiki = services_.find<WikiArchiveImport>();
        if (!wiki)
            throw base::ValueError("this server has no help wiki to import into");
        wiki->importWiki(*zip);
        log().info("Import wiki done");
        removeFile(source);
    }

    // The members read with `textOrNull` may be null, which becomes an empty string, but each must
    // be present: a command without "scope" throws KeyError before the application is created. No
    // source file marks the command as done, so each run of the file that reaches it creates anew.
    void createApplication(const Command& command)
    {
        const std::string name = command.textOrNull("applicationName").value_or("");
        const std::string description = command.textOrNull("applicationDescription").value_or("");
        const std::string icon = command.textOrNull("applicationIcon").value_or("");
        const std::string& email = command.text("user");
        const std::string owner = accounts_.getId(email);
        const std::string redirectUrl = command.textOrNull("redirectUrl").value_or("");
        std::string clientId = command.textOrNull("clientId").value_or("");
        std::string clientSecret = command.textOrNull("clientSecret").value_or("");
        const std::string scope = command.textOrNull("scope").value_or("");
        auth::createApplication(services_.get<store::Database>(), name, description, icon, owner,
                                email, redirectUrl, std::move(clientId), std::move(clientSecret),
                                scope);
    }

    /// The bytes of an import's source. A source that is gone was imported by an earlier run
    /// of the same file, which must still run the commands after it.
    std::optional<std::string> readSource(const std::string& source)
    {
        std::optional<std::string> bytes = readIfPresent(source);
        if (!bytes)
            log().warning("Import source {} does not exist; the command is skipped", source);
        return bytes;
    }

    const web::Services& services_;
    auth::Accounts& accounts_;
};

/// The command list of the file's text. An empty object or an empty text holds no command.
std::optional<base::Json> commandList(std::string_view text)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    base::Json commands = base::parseJson(text);
    log().debug("Init file loaded");
    // An empty list comes back as a list without elements, while {} and the JSON text "" give
    // nullopt. A single command that is not wrapped in a list, such as {"type": "addUser"},
    // throws.
    if (commands.isArray())
        return commands;
    if ((commands.isObject() && commands.members().empty()) ||
        (commands.isText() && commands.text().empty()))
        return std::nullopt;
    throw base::TypeError("the init file must hold a list of commands");
}

} // namespace

void doInit(const web::Services& services)
{
    const std::string& path = services.get<base::Config>().text("init.initFile");
    std::optional<std::string> text = readIfPresent(path);
    if (!text)
        throw base::SystemError(base::format("the init file \"{}\" does not exist", path));
    std::optional<base::Json> commands = commandList(*text);
    if (!commands)
        return;
    Provisioning provisioning(services);
    std::size_t index = 0;
    // Each element is checked only when its turn comes. In a list whose second element is the
    // number 5, the first command takes effect and then "command 2 is not an object" ends the run.
    for (const base::Json& element : commands->items()) {
        Command command(element, ++index);
        provisioning.run(command, command.member("type"));
    }
}

void init(web::Services& services)
{
    try {
        const base::Config& config = services.get<base::Config>();
        if (!config.at("init.initFile").truthy())
            return;
        const std::string& path = config.text("init.initFile");
        if (!isRegularFile(path)) {
            log().debug("Init file {} not found", path);
            return;
        }
        doInit(services);
        // Reached only when `doInit` returned normally. A deletion that fails is caught below as
        // well, so start-up goes on.
        removeFile(path);
        log().info("Init completed {}", path);
    } catch (...) {
        log().exception("init");
    }
}

bool ExecuteInitHandler::prepare()
{
    if (!LicensedRequestHandler::prepare())
        return false;
    // The Admin who asks for a run is told why nothing can run, not shown a server error.
    const base::Json& configured = services().get<base::Config>().at("init.initFile");
    if (!configured.truthy())
        throw web::HttpError(404, "No init file is configured (init.initFile).");
    if (!isRegularFile(configured.text()))
        throw web::HttpError(
            404, base::format("The init file \"{}\" does not exist.", configured.text()));
    // Nothing is caught here, so a failed command leaves before the redirect. The file stays, and
    // a second request runs the same commands again.
    doInit(services());
    response().redirect("/");
    return false;
}

void registerInit(base::Registry& registry)
{
    registry.addModule("init");
    registry.add<std::function<void(web::Services&)>>("init.init", &init);
    registry.add<web::HandlerFactory>("init.ExecuteInitHandler",
                                      web::handlerFactory<ExecuteInitHandler>());
}

} // namespace dravo::ops
