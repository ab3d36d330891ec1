#pragma once
// A real serial device server for the tests: ser2net on 127.0.0.1, on a free
// TCP port, with a configuration generated into the test's folder, in front
// of a device (panelsim's pseudo-terminal). Stopped, and waited for, when the
// object goes.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

extern char** environ;

namespace tarnwick::testing {

class Ser2net {
public:
    static std::string Program() {
        for (const char* p : {"/usr/sbin/ser2net", "/usr/bin/ser2net"})
            if (std::filesystem::exists(p)) return p;
        return {};
    }

    // accepter: "telnet(rfc2217)" for a device server's port, "" for a raw
    // TCP port, or a longer stack (with ssl(...) for ser2net's own TLS);
    // options: lines of the connection's "options:" block; port: the TCP
    // port to listen on (a server restarted on its port), 0 for a free one.
    // False when ser2net is missing or did not come up.
    bool Start(const std::string& folder, const std::string& device, const std::string& accepter = "telnet(rfc2217)",
               const std::vector<std::string>& options = {}, std::uint16_t port = 0) {
        Stop();
        const std::string program = Program();
        if (program.empty()) return false;
        port_ = port != 0 ? port : FreeLoopbackPort();
        const std::string config = folder + "/ser2net.yaml";
        {
            std::ofstream out(config);
            out << "connection: &panel\n"
                << "  accepter: " << (accepter.empty() ? "" : accepter + ",") << "tcp,127.0.0.1," << port_ << "\n"
                << "  connector: serialdev," << device << ",9600n81,local\n";
            if (!options.empty()) out << "  options:\n";
            for (const std::string& option : options) out << "    " << option << "\n";
        }
        // -n: in the foreground, ours to stop; -u: no UUCP lock files on the
        // machine's lock folder for a test's pseudo-terminal.
        std::vector<std::string> args = {program, "-n", "-u", "-c", config, "-P", folder + "/ser2net.pid"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string log = folder + "/ser2net.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        // Up when the port listens (seen in the kernel's table, so that no
        // connection of ours is spent on finding out).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Listening()) return true;
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ~Ser2net() { Stop(); }

    std::uint16_t Port() const { return port_; }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }


private:
    bool Listening() const {
        std::ifstream in("/proc/net/tcp");
        std::string line;
        char wanted[16];
        std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port_);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (local == wanted && state == "0A") return true;
        }
        return false;
    }

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace tarnwick::testing
