/*
 * Runs barcode decoders as child processes and reads what they print through a pipe. zbar() and
 * zxing() choose the arguments and hand over to runProgram(); zxingField() then picks one value
 * out of the text returned. A failure to start is reported in the result instead of thrown.
 */
#include "support/decoders.h"

#include "base/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace dravo::testing {

Decoded runProgram(const std::vector<std::string>& argv)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {127, "pipe: " + std::string(std::strerror(errno))};
    base::UniqueFd output(fds[0]);
    base::UniqueFd input(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.get(), STDOUT_FILENO);
    // Decoders chatter on standard error (zbar about D-Bus); the exit status says enough.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, output.get());
    posix_spawn_file_actions_addclose(&actions, input.get());
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or read() would wait for an end of
    // file that does not come.
    input.reset();
    if (rc != 0)
        return {127, "cannot start " + argv[0] + ": " + std::strerror(rc)};
    Decoded d;
    char buffer[4096];
    // Output is drained before waitpid(), since a child that fills the pipe would block and not
    // exit.
    for (ssize_t n; (n = ::read(output.get(), buffer, sizeof buffer)) > 0;)
        d.output.append(buffer, static_cast<std::size_t>(n));
    output.reset();
    int status = 0;
    ::waitpid(pid, &status, 0);
    // 128 stands for a child ended by a signal, which has no exit status.
    d.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return d;
}

Decoded zbar(const std::string& path)
{
    return runProgram({"zbarimg", "-Sdatabar.enable", "-Sdatabar-exp.enable", path});
}

Decoded zxing(const std::string& path, std::string_view format)
{
    return runProgram({"ZXingReader", "-ispure", "-format", std::string(format), path});
}

std::string zxingField(const std::string& output, std::string_view name)
{
    // The added newline lets the first line match like the others. It also shifts positions by
    // one, hence the -1 below: for `Text: "12"` the search for the value starts at 5 and yields
    // 12.
    const std::string key = "\n" + std::string(name) + ":";
    const std::size_t at = ("\n" + output).find(key);
    if (at == std::string::npos)
        return "(no " + std::string(name) + ")";
    std::size_t begin = output.find_first_not_of(' ', at + key.size() - 1);
    std::string value = output.substr(begin, output.find('\n', begin) - begin);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

} // namespace dravo::testing
