#pragma once

#include "base/unique_fd.h"
#include "script/script_settings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace dravo::base {
class Config;
class Registry;
} // namespace dravo::base

namespace dravo::ops {

/// The password test of the remote shell (logger "manhole"): `manhole.users` maps a user name
/// to the HMAC-MD5 of the password keyed with `manhole.passwordKey`, in lower-case hexadecimal,
/// compared in constant time. `passwordKey` is read only for a user that exists. A missing
/// section or key is thrown.
bool checkPassword(const base::Config& config, std::string_view user, std::string_view password);

/// The private host key of this installation in `path`, made on first use (Ed25519, mode
/// 0600), so that no two installations share one. Throws SystemError when it cannot be made.
void ensureHostKey(const std::string& path);

/// An interactive interpreter inside the running server, over SSH (password logins only,
/// with a terminal, line editing and colour, or one expression as the command) and over
/// telnet. Its language is that of the data scripts, evaluated entry by entry with variables
/// that last as long as the connection; over SSH `config`, `logger` and `checkPassword` are bound,
/// over telnet nothing. The configuration section `manhole` names the ports and the accounts.
///
/// Nothing of it starts unless `startDebugger` is called, and the server's start sequence does
/// not call it. Listeners and connections run on threads of their own, never on the event loop;
/// destroying the object closes the listeners and ends the connections.
class RemoteShell {
public:
    /// `config` must outlive the shell.
    RemoteShell(const base::Config& config, script::ScriptSettings scripts,
                std::string hostKeyFile = "data/manhole_host_key");
    ~RemoteShell();
    RemoteShell(const RemoteShell&) = delete;
    RemoteShell& operator=(const RemoteShell&) = delete;

    /// Opens the SSH listener on all interfaces when `manhole.port` is set, then the telnet
    /// listener on `manhole.interface` when `manhole.unencryptedPort` is set. A failure of the
    /// SSH side is thrown; one of the telnet side is logged as "No telnet support" and the SSH
    /// listener stays open. Port 0 takes a free port (see `sshPort`, `telnetPort`).
    void startDebugger();

    /// The ports listened on, 0 when none.
    std::uint16_t sshPort() const { return sshPort_; }
    std::uint16_t telnetPort() const { return telnetPort_; }

private:
    struct SshListener;
    void startSsh();
    void startTelnet();
    void acceptSsh();
    void acceptTelnet(int listener);
    void serveSsh(void* connection);
    void serveTelnet(int fd);
    /// Runs `work` on a thread of its own, closing `fd` when the shell is destroyed.
    void spawn(int fd, std::function<void()> work);

    const base::Config& config_;
    script::ScriptSettings scripts_;
    std::string hostKeyFile_;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<SshListener> ssh_;
    base::UniqueFd telnetFd_;
    std::uint16_t sshPort_ = 0;
    std::uint16_t telnetPort_ = 0;
    std::thread sshAcceptor_;
    std::thread telnetAcceptor_;
    std::mutex workersMutex_;
    struct Worker {
        int fd;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::list<Worker> workers_;
};

/// Enters "standalone.qlxmanhole.startDebugger": a function of the configuration that opens a
/// `RemoteShell` with the data-script settings and hands it over as its owner.
void registerRemoteShell(base::Registry& registry);

} // namespace dravo::ops
