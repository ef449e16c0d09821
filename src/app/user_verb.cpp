/*
 * Defines one command-line verb: its options, and a run function that turns the parsed line into a
 * single call of `auth::manageUser`. The run function replaces the logging setup first, then loads
 * the configuration, opens the database and sees to the tables before any account work. What
 * `manageUser` returns becomes the exit code.
 */
#include "app/user_verb.h"

#include "auth/records.h"
#include "auth/user_tool.h"
#include "base/config.h"
#include "base/log.h"
#include "jobs/groups.h"
#include "records/design.h"
#include "store/database.h"
#include "store/model.h"

#include <iostream>

namespace dravo::app {

Verb userVerb()
{
    Verb verb;
    verb.name = "user";
    verb.help = "User Management";
    verb.options = [](VerbOptions& options) {
        options.text("email", "Email address for this account", std::nullopt, true);
        options.text("name", "Name of the user");
        options.text("pwd", "Password");
        options.text("role", "Role of the user");
        options.flag("delete", "Delete the account");
    };
    verb.run = [](const ParsedLine& line) {
        // The tool's own line is its whole report: the store's log lines stay silent.
        base::configureLogging(base::parseJson(
            R"({"version": 1, "handlers": {"none": {"class": "logging.NullHandler"}},
                "root": {"level": "CRITICAL", "handlers": ["none"]}})"));
        try {
            const base::Config config = base::Config::load(line.configPath);
            store::Database db(config);
            store::createTables(db, {});
            auth::createTables(db);
            records::createTables(db);
            // Declared after the database it refers to, so it is destroyed before it.
            jobs::GroupRecords groups(db);
            auth::UserToolOptions options;
            options.email = line.text("email").value_or("");
            // Name, password and role stay optional, so an option left off the line does not turn
            // into an empty text. Only the email falls back to one.
            options.name = line.text("name");
            options.pwd = line.text("pwd");
            options.role = line.text("role");
            options.remove = line.flag("delete");
            return auth::manageUser(config, db, options, &groups);
        } catch (const std::exception& e) {
            std::cerr << "dravo user: " << e.what() << "\n";
            return 1;
        }
    };
    return verb;
}

} // namespace dravo::app
