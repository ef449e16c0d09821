#include "ops/remote_shell.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/registry.h"
#include "base/text.h"
#include "ops/line_editor.h"
#include "script/script_parms.h"
#include "script/script_session.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravo::ops {

namespace fs = std::filesystem;

namespace {

base::Logger& log()
{
    return base::logger("manhole");
}

constexpr int pollMillis = 200;

std::string textForm(const base::Json& value)
{
    return value.isText() ? value.text() : base::toJson(value);
}

std::uint16_t localPort(int fd)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

/// Waits until `fd` can be read, for at most one poll interval.
bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, pollMillis) > 0;
}

// ---- the console, whatever carries it ----

/// A connection as the console sees it.
class Terminal {
public:
    virtual ~Terminal() = default;
    /// Up to `size` bytes; 0 when none came within a poll interval, -1 at the end.
    virtual int read(char* buffer, int size) = 0;
    virtual bool write(std::string_view text) = 0;
};

/// What the SSH console binds besides `config`: `checkPassword` and the logger.
class ShellBindings : public script::ScriptParms {
public:
    explicit ShellBindings(const base::Config& config) : config_(config) {}

    std::vector<std::string> members() const override { return {"checkPassword", "log"}; }

    base::Json call(std::string_view member, const base::JsonArray& args) override
    {
        auto text = [&](std::size_t i) { return i < args.size() ? textForm(args[i]) : ""; };
        if (member == "checkPassword")
            return base::Json(checkPassword(config_, text(0), text(1)));
        std::string level = text(0);
        for (char& c : level)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        log().log(base::parseLevel(level), "{}", text(1));
        return base::Json();
    }

private:
    const base::Config& config_;
};

std::string withCrLf(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

/// The read-evaluate-print loop of one connection.
class Console {
public:
    Console(Terminal& terminal, script::ScriptSettings settings, base::Json names,
            script::ScriptParms* bindings, std::string logMember, bool interactive)
        : terminal_(terminal), interpreter_(std::move(settings)), names_(std::move(names)),
          bindings_(bindings), logMember_(std::move(logMember)), interactive_(interactive)
    {
    }

    /// Evaluates one entry, completing an open block, and writes what it gave. False when
    /// the entry failed.
    bool evaluateAll(const std::string& entry)
    {
        script::ScriptSession::ConsoleAnswer answer = evaluate(entry + "\n");
        if (answer.more)
            answer = evaluate(entry + "\n\n");
        show(answer);
        return !answer.failed && !answer.more;
    }

    void run(const std::atomic<bool>& stopping)
    {
        terminal_.write(interactive_
                            ? "DRAVO interpreter: data-script language, variables last until "
                              "you leave. Ctrl-D ends it.\r\n"
                            : "");
        prompt(false);
        char buffer[512];
        while (!stopping) {
            const int n = terminal_.read(buffer, sizeof buffer);
            if (n < 0)
                return;
            for (int i = 0; i < n; ++i)
                if (!take(buffer[i]))
                    return;
        }
    }

private:
    script::ScriptSession::ConsoleAnswer evaluate(const std::string& entry)
    {
        return interpreter_.console(entry, names_, bindings_, logMember_);
    }

    void show(const script::ScriptSession::ConsoleAnswer& answer)
    {
        if (answer.output.empty())
            return;
        const std::string text = interactive_ ? withCrLf(answer.output) : answer.output;
        if (interactive_ && answer.failed)
            terminal_.write("\x1b[31m" + text + "\x1b[0m");
        else
            terminal_.write(text);
    }

    void prompt(bool more)
    {
        const std::string text = more ? "... " : ">>> ";
        if (interactive_) {
            editor_.begin(text);
            terminal_.write("\x1b[1;32m" + text + "\x1b[0m");
        }
    }

    /// One byte of input; false at the end of the connection.
    bool take(char byte)
    {
        std::string line;
        if (interactive_) {
            std::string echo;
            const LineEditor::Event event = editor_.feed(byte, echo);
            if (!echo.empty())
                terminal_.write(echo);
            switch (event.kind) {
            case LineEditor::Event::Kind::None:
                return true;
            case LineEditor::Event::Kind::End:
                terminal_.write("\r\n");
                return false;
            case LineEditor::Event::Kind::Cancel:
                pending_.clear();
                prompt(false);
                return true;
            case LineEditor::Event::Kind::Line:
                line = event.line;
                break;
            }
        } else {
            if (byte != '\n') {
                if (byte != '\r')
                    partial_ += byte;
                return true;
            }
            line = std::move(partial_);
            partial_.clear();
        }
        pending_ += line + "\n";
        const script::ScriptSession::ConsoleAnswer answer = evaluate(pending_);
        if (answer.more) {
            prompt(true);
            return true;
        }
        pending_.clear();
        show(answer);
        prompt(false);
        return true;
    }

    Terminal& terminal_;
    script::ScriptSession interpreter_;
    base::Json names_;
    script::ScriptParms* bindings_;
    std::string logMember_;
    bool interactive_;
    LineEditor editor_;
    std::string pending_;
    std::string partial_;
};

// ---- SSH ----

/// One SSH connection on the server callbacks of the SSH library: the login, the
/// channel and its requests, and the bytes that arrive, all driven by `poll`.
class SshConnection {
public:
    SshConnection(ssh_session session, const base::Config& config)
        : session_(session), config_(config)
    {
        ssh_callbacks_init(&server_);
        server_.userdata = this;
        server_.auth_password_function = &SshConnection::password;
        server_.channel_open_request_session_function = &SshConnection::openSession;
        ssh_callbacks_init(&channel_);
        channel_.userdata = this;
        channel_.channel_pty_request_function = &SshConnection::ptyRequest;
        channel_.channel_shell_request_function = &SshConnection::shellRequest;
        channel_.channel_exec_request_function = &SshConnection::execRequest;
        channel_.channel_data_function = &SshConnection::data;
        channel_.channel_eof_function = &SshConnection::eof;
        channel_.channel_close_function = &SshConnection::closed;
        ssh_set_server_callbacks(session_, &server_);
    }
    ~SshConnection()
    {
        if (event_)
            ssh_event_free(event_);
        if (channel) {
            ssh_channel_close(channel);
            ssh_channel_free(channel);
        }
        ssh_disconnect(session_);
        ssh_free(session_);
    }
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    /// The key exchange; false when it failed.
    bool begin()
    {
        if (ssh_handle_key_exchange(session_) != SSH_OK) {
            log().debug("SSH key exchange failed: {}", ssh_get_error(session_));
            return false;
        }
        ssh_set_auth_methods(session_, SSH_AUTH_METHOD_PASSWORD);
        event_ = ssh_event_new();
        return event_ && ssh_event_add_session(event_, session_) == SSH_OK;
    }

    /// Ends the channel and waits a little for the client to take what was written, so that
    /// the end of the output is not cut off by the disconnect.
    void finish()
    {
        ssh_channel_send_eof(channel);
        ssh_blocking_flush(session_, 2000);
        ssh_channel_close(channel);
        // Closing the socket on unread input would reset the connection and lose the output.
        for (int i = 0; i < 10 && !closedByClient_; ++i)
            if (ssh_event_dopoll(event_, pollMillis) == SSH_ERROR)
                break;
    }

    /// Serves the connection for one poll interval; false once it has failed. The client's
    /// end of input (`ended`) may come with its first request: it is no failure.
    bool poll() { return ssh_event_dopoll(event_, pollMillis) != SSH_ERROR && refused < 3; }

    ssh_channel channel = nullptr;
    bool pty = false;
    bool shell = false;
    std::optional<std::string> command;
    std::string input;
    bool ended = false;
    int refused = 0;

private:
    static SshConnection& of(void* userdata) { return *static_cast<SshConnection*>(userdata); }

    static int password(ssh_session, const char* user, const char* password, void* userdata)
    {
        SshConnection& c = of(userdata);
        try {
            if (checkPassword(c.config_, user ? user : "", password ? password : "")) {
                c.signedIn_ = true;
                return SSH_AUTH_SUCCESS;
            }
        } catch (...) {
            log().exception("SSH login");
        }
        log().debug("SSH login refused: Unknown user or password");
        ++c.refused;
        return SSH_AUTH_DENIED;
    }
    static ssh_channel openSession(ssh_session session, void* userdata)
    {
        SshConnection& c = of(userdata);
        if (!c.signedIn_ || c.channel)
            return nullptr;
        c.channel = ssh_channel_new(session);
        if (c.channel)
            ssh_set_channel_callbacks(c.channel, &c.channel_);
        return c.channel;
    }
    static int ptyRequest(ssh_session, ssh_channel, const char*, int, int, int, int, void* userdata)
    {
        of(userdata).pty = true;
        return 0;
    }
    static int shellRequest(ssh_session, ssh_channel, void* userdata)
    {
        of(userdata).shell = true;
        return 0;
    }
    static int execRequest(ssh_session, ssh_channel, const char* command, void* userdata)
    {
        of(userdata).command = command ? command : "";
        return 0;
    }
    static int data(ssh_session, ssh_channel, void* bytes, std::uint32_t size, int, void* userdata)
    {
        of(userdata).input.append(static_cast<const char*>(bytes), size);
        return static_cast<int>(size);
    }
    static void eof(ssh_session, ssh_channel, void* userdata) { of(userdata).ended = true; }
    static void closed(ssh_session, ssh_channel, void* userdata)
    {
        of(userdata).ended = true;
        of(userdata).closedByClient_ = true;
    }

    ssh_session session_;
    const base::Config& config_;
    ssh_event event_ = nullptr;
    bool signedIn_ = false;
    bool closedByClient_ = false;
    ssh_server_callbacks_struct server_{};
    ssh_channel_callbacks_struct channel_{};
};

class SshTerminal : public Terminal {
public:
    explicit SshTerminal(SshConnection& connection) : connection_(connection) {}
    int read(char* buffer, int size) override
    {
        if (connection_.input.empty() && (connection_.ended || !connection_.poll()))
            return connection_.input.empty() ? -1 : 0;
        const int n = std::min<int>(size, static_cast<int>(connection_.input.size()));
        std::memcpy(buffer, connection_.input.data(), n);
        connection_.input.erase(0, n);
        return n;
    }
    bool write(std::string_view text) override
    {
        return ssh_channel_write(connection_.channel, text.data(),
                                 static_cast<std::uint32_t>(text.size())) != SSH_ERROR;
    }

private:
    SshConnection& connection_;
};

// ---- telnet ----

constexpr unsigned char IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240,
                        ECHO_OPTION = 1, SUPPRESS_GO_AHEAD = 3;

/// A telnet connection in character mode: the server echoes, IAC commands are dropped.
class TelnetTerminal : public Terminal {
public:
    explicit TelnetTerminal(int fd) : fd_(fd)
    {
        const unsigned char hello[] = {IAC, WILL, ECHO_OPTION, IAC, WILL, SUPPRESS_GO_AHEAD};
        rawWrite(std::string_view(reinterpret_cast<const char*>(hello), sizeof hello));
    }
    int read(char* buffer, int size) override
    {
        if (!readable(fd_))
            return 0;
        unsigned char raw[512];
        const ssize_t n = ::recv(fd_, raw, std::min<std::size_t>(sizeof raw, size), 0);
        if (n <= 0)
            return n < 0 && errno == EINTR ? 0 : -1;
        int out = 0;
        for (ssize_t i = 0; i < n; ++i)
            if (auto c = filter(raw[i]))
                buffer[out++] = static_cast<char>(*c);
        return out;
    }
    bool write(std::string_view text) override
    {
        std::string out;
        for (char c : text) {
            if (static_cast<unsigned char>(c) == IAC)
                out += static_cast<char>(IAC);
            out += c;
        }
        return rawWrite(out);
    }

private:
    /// The data byte that `byte` carries, if any, following the command state.
    std::optional<unsigned char> filter(unsigned char byte)
    {
        switch (state_) {
        case State::Data:
            if (byte == IAC) {
                state_ = State::Command;
                return std::nullopt;
            }
            return byte;
        case State::Command:
            if (byte == IAC) {
                state_ = State::Data;
                return byte;
            }
            state_ = byte == SB                     ? State::Sub
                     : byte >= WILL && byte <= DONT ? State::Option
                                                    : State::Data;
            return std::nullopt;
        case State::Option:
            state_ = State::Data;
            return std::nullopt;
        case State::Sub:
            if (byte == IAC)
                state_ = State::SubCommand;
            return std::nullopt;
        case State::SubCommand:
            state_ = byte == SE ? State::Data : State::Sub;
            return std::nullopt;
        }
        return std::nullopt;
    }
    bool rawWrite(std::string_view out)
    {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    enum class State { Data, Command, Option, Sub, SubCommand };
    int fd_;
    State state_ = State::Data;
};

/// Reads one line of a telnet login, echoing it unless it is a password. Nothing at the end.
std::optional<std::string> readLoginLine(Terminal& terminal, bool echo,
                                         const std::atomic<bool>& stopping)
{
    std::string line;
    char c;
    while (!stopping) {
        const int n = terminal.read(&c, 1);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            continue;
        if (c == '\r' || c == '\n') {
            if (!line.empty() || c == '\r') {
                terminal.write("\r\n");
                return line;
            }
            continue;
        }
        if (c == '\x7f' || c == '\x08') {
            if (!line.empty()) {
                line.pop_back();
                if (echo)
                    terminal.write("\b \b");
            }
            continue;
        }
        if (c == '\x03' || c == '\x04')
            return std::nullopt;
        if (static_cast<unsigned char>(c) >= 0x20) {
            line += c;
            if (echo)
                terminal.write(std::string(1, c));
        }
    }
    return std::nullopt;
}

} // namespace

bool checkPassword(const base::Config& config, std::string_view user, std::string_view password)
{
    const base::Json& users = config.at("manhole.users");
    const base::Json* stored = users.isObject() ? users.find(std::string(user)) : nullptr;
    if (!stored) {
        log().debug("Unknown user {}", user);
        return false;
    }
    const std::string key = textForm(config.at("manhole.passwordKey"));
    const std::string digest = base::toHex(base::hmacMd5(key, password));
    if (base::constantTimeEqual(textForm(*stored), digest)) {
        log().debug("Connected {}", user);
        return true;
    }
    log().debug("Wrong password for {}", user);
    return false;
}

void ensureHostKey(const std::string& path)
{
    std::error_code ec;
    if (fs::exists(path, ec)) {
        // The key is this installation's secret: never readable by another account.
        ::chmod(path.c_str(), 0600);
        return;
    }
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
        throw base::SystemError("Cannot generate the SSH host key");
    std::unique_ptr<ssh_key_struct, void (*)(ssh_key)> owner(key, ssh_key_free);
    char* text = nullptr;
    if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK)
        throw base::SystemError("Cannot write the SSH host key");
    std::unique_ptr<char, void (*)(char*)> textOwner(text, ssh_string_free_char);

    const fs::path target(path);
    if (!target.parent_path().empty())
        fs::create_directories(target.parent_path());
    const std::string temporary = path + ".new";
    fs::remove(temporary, ec);
    base::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd)
        throw base::SystemError("Cannot create " + temporary + ": " + std::strerror(errno));
    const std::size_t size = std::strlen(text);
    const bool written = ::write(fd.get(), text, size) == static_cast<ssize_t>(size);
    if (!fd.close() || !written) {
        fs::remove(temporary, ec);
        throw base::SystemError("Cannot write " + temporary);
    }
    fs::rename(temporary, target);
    log().info("Made the SSH host key {}", path);
}

struct RemoteShell::SshListener {
    ssh_bind bind = ssh_bind_new();
    ~SshListener() { ssh_bind_free(bind); }
};

RemoteShell::RemoteShell(const base::Config& config, script::ScriptSettings scripts,
                         std::string hostKeyFile)
    : config_(config), scripts_(std::move(scripts)), hostKeyFile_(std::move(hostKeyFile))
{
}

RemoteShell::~RemoteShell()
{
    stopping_ = true;
    if (sshAcceptor_.joinable())
        sshAcceptor_.join();
    if (telnetAcceptor_.joinable())
        telnetAcceptor_.join();
    telnetFd_.reset();
    std::lock_guard lock(workersMutex_);
    for (Worker& s : workers_)
        ::shutdown(s.fd, SHUT_RDWR); // ends a read that waits inside the SSH library
    for (Worker& s : workers_)
        s.thread.join();
}

void RemoteShell::startDebugger()
{
    if (config_.at("manhole.port").truthy())
        startSsh();
    if (!config_.at("manhole.unencryptedPort").truthy())
        return;
    try {
        startTelnet();
    } catch (...) {
        log().exception("No telnet support");
    }
}

void RemoteShell::startSsh()
{
    const int port = static_cast<int>(config_.integer("manhole.port"));
    ensureHostKey(hostKeyFile_);
    auto listener = std::make_unique<SshListener>();
    if (!listener->bind)
        throw base::SystemError("Cannot make the SSH listener");
    ssh_bind_options_set(listener->bind, SSH_BIND_OPTIONS_BINDPORT, &port);
    ssh_bind_options_set(listener->bind, SSH_BIND_OPTIONS_HOSTKEY, hostKeyFile_.c_str());
    if (ssh_bind_listen(listener->bind) != SSH_OK)
        throw base::SystemError(std::string("Cannot listen for SSH on port ") +
                                std::to_string(port) + ": " + ssh_get_error(listener->bind));
    sshPort_ = localPort(ssh_bind_get_fd(listener->bind));
    ssh_ = std::move(listener);
    log().info("Remote shell listening for SSH on port {}", sshPort_);
    sshAcceptor_ = std::thread([this] { acceptSsh(); });
}

void RemoteShell::startTelnet()
{
    const std::string address = config_.text("manhole.interface");
    const int port = static_cast<int>(config_.integer("manhole.unencryptedPort"));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        throw base::ValueError("manhole.interface: no IPv4 address: " + address);
    base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        throw base::SystemError(std::string("telnet socket: ") + std::strerror(errno));
    const int fd = socket.get();
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 8) != 0)
        throw base::SystemError("Cannot listen for telnet on " + address + ":" +
                                std::to_string(port) + ": " + std::strerror(errno));
    telnetFd_ = std::move(socket);
    telnetPort_ = localPort(fd);
    log().info("Remote shell listening for telnet on {}:{}", address, telnetPort_);
    telnetAcceptor_ = std::thread([this, fd] { acceptTelnet(fd); });
}

void RemoteShell::spawn(int fd, std::function<void()> work)
{
    std::lock_guard lock(workersMutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    Worker& s = workers_.emplace_back();
    s.fd = fd;
    s.thread = std::thread([&s, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            log().exception("Remote shell connection");
        }
        s.done = true;
    });
}

void RemoteShell::acceptSsh()
{
    const int fd = ssh_bind_get_fd(ssh_->bind);
    while (!stopping_) {
        if (!readable(fd))
            continue;
        ssh_session session = ssh_new();
        if (ssh_bind_accept(ssh_->bind, session) != SSH_OK) {
            log().error("SSH accept: {}", ssh_get_error(ssh_->bind));
            ssh_free(session);
            continue;
        }
        spawn(ssh_get_fd(session), [this, session] { serveSsh(session); });
    }
}

void RemoteShell::acceptTelnet(int listener)
{
    while (!stopping_) {
        if (!readable(listener))
            continue;
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            spawn(fd, [this, fd] { serveTelnet(fd); });
    }
}

void RemoteShell::serveSsh(void* handle)
{
    SshConnection connection(static_cast<ssh_session>(handle), config_);
    if (!connection.begin())
        return;
    while (!(connection.channel && (connection.shell || connection.command)))
        if (stopping_ || !connection.poll()) {
            log().debug("SSH connection ended before its shell began");
            return;
        }

    SshTerminal terminal(connection);
    ShellBindings bindings(config_);
    const bool interactive = connection.pty && !connection.command;
    Console console(terminal, scripts_, base::Json(base::JsonObject{{"config", config_.tree()}}),
                    &bindings, "log", interactive);
    int status = 0;
    if (connection.command)
        status = console.evaluateAll(*connection.command) ? 0 : 1;
    else
        console.run(stopping_);
    ssh_channel_request_send_exit_status(connection.channel, status);
    connection.finish();
}

void RemoteShell::serveTelnet(int fd)
{
    // Input that is still unread when the socket closes would make it a reset, and the client
    // would lose the last answer: say goodbye first and take what is left.
    struct Closer {
        base::UniqueFd fd;
        ~Closer()
        {
            ::shutdown(fd.get(), SHUT_WR);
            char rest[256];
            for (int i = 0;
                 i < 10 && readable(fd.get()) && ::recv(fd.get(), rest, sizeof rest, 0) > 0; ++i) {
            }
        }
    } closer{base::UniqueFd(fd)};
    TelnetTerminal terminal(fd);
    terminal.write("DRAVO\r\nUsername: ");
    std::optional<std::string> user = readLoginLine(terminal, true, stopping_);
    if (!user)
        return;
    terminal.write("Password: ");
    std::optional<std::string> password = readLoginLine(terminal, false, stopping_);
    if (!password)
        return;
    if (!checkPassword(config_, *user, *password)) {
        terminal.write("Login incorrect\r\n");
        return;
    }
    Console console(terminal, scripts_, base::Json(base::JsonObject{}), nullptr, "", true);
    console.run(stopping_);
}

void registerRemoteShell(base::Registry& registry)
{
    registry.addModule("standalone.qlxmanhole");
    using Factory = std::function<std::shared_ptr<void>(const base::Config&)>;
    registry.add<Factory>("standalone.qlxmanhole.startDebugger",
                          [](const base::Config& config) -> std::shared_ptr<void> {
                              auto shell = std::make_shared<RemoteShell>(
                                  config, script::ScriptSettings::fromConfig(config));
                              shell->startDebugger();
                              return shell;
                          });
}

} // namespace dravo::ops
