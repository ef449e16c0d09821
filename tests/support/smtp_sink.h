#pragma once

#include "base/json.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dravo::testing {

/// The SMTP sink of smtp_sink.py on a loopback port, ended by its process id. Without a `port`
/// it takes a free one, and another should a connection of some other test take that port
/// before the sink listens on it; a test gives `port` to bring up the mail server its client
/// has been failing to reach.
class SmtpSink {
public:
    explicit SmtpSink(std::vector<std::string> credentials = {}, int port = 0)
    {
        for (int attempt = 1;; ++attempt) {
            port_ = port != 0 ? port : freeLoopbackPort();
            if (start(credentials))
                return;
            if (port != 0 || attempt == 5)
                throw std::runtime_error("the SMTP sink did not start");
        }
    }
    ~SmtpSink() { end(); }

    int port() const { return port_; }
    /// The mails received so far, one JSON object each.
    std::vector<base::Json> mails() const
    {
        std::vector<base::Json> out;
        std::ifstream in(out_);
        for (std::string line; std::getline(in, line);)
            out.push_back(base::parseJson(line));
        return out;
    }

private:
    /// Starts the sink on `port_`; false when it could not listen there.
    bool start(const std::vector<std::string>& credentials)
    {
        std::vector<std::string> args = {"/usr/bin/python3", "tests/net/smtp_sink.py",
                                         std::to_string(port_), out_};
        args.insert(args.end(), credentials.begin(), credentials.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (rc != 0) {
            ::close(pipeFds[0]);
            throw std::runtime_error("cannot start the SMTP sink");
        }
        char ready[6] = {};
        // The read end stays open while the sink runs: its later output must not break it.
        stdout_ = pipeFds[0];
        ssize_t n = ::read(stdout_, ready, 5);
        if (n == 5 && std::string(ready) == "ready")
            return true;
        end();
        return false;
    }

    void end()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (stdout_ >= 0)
            ::close(stdout_);
        pid_ = 0;
        stdout_ = -1;
    }

    TempDir dir_;
    std::string out_ = dir_ / "mails.jsonl";
    int port_ = 0;
    pid_t pid_ = 0;
    int stdout_ = -1;
};

} // namespace dravo::testing
