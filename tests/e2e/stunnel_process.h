/*
 * Start writes a stunnel configuration with one section per Service, spawns stunnel with its
 * output going to a log, and returns once every chosen port is listening. Each service name is
 * mapped to its port in ports_, which Port() reads after Start. Stop sends SIGTERM and reaps the
 * child, and the destructor calls it, so a failed or abandoned start never leaves a process
 * behind.
 */
#pragma once
// A real TLS server from the distribution for the tests: stunnel on
// 127.0.0.1, one service per certificate, each on a free TCP port, with a
// configuration generated into the test's folder. A service that verifies
// clients requires a certificate from its CA file. Stopped, and waited for,
// when the object goes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

extern char** environ;

namespace tarnwick::testing {

class Stunnel {
public:
    struct Service {
        std::string name;
        std::string cert, key;     // the server's
        std::string clientCa;      // empty: no client certificate asked for
        std::uint16_t connectTo;   // the plain port behind it
    };

    static std::string Program() {
        for (const char* p : {"/usr/bin/stunnel4", "/usr/bin/stunnel", "/usr/sbin/stunnel"})
            if (std::filesystem::exists(p)) return p;
        return {};
    }

    bool Start(const std::string& folder, const std::vector<Service>& services) {
        Stop();
        const std::string program = Program();
        if (program.empty()) return false;
        const std::string config = folder + "/stunnel.conf";
        {
            std::ofstream out(config);
            // foreground keeps stunnel itself as our child, so pid_ is the process that Stop
            // signals and waits for; the empty pid line asks stunnel to write no pid file.
            out << "foreground = yes\npid =\ndebug = 5\n";
            for (const Service& s : services) {
                // The port is chosen here, before stunnel binds it, and each service gets a port
                // of its own.
                const std::uint16_t port = FreeLoopbackPort();
                ports_[s.name] = port;
                out << "[" << s.name << "]\naccept = 127.0.0.1:" << port << "\nconnect = 127.0.0.1:" << s.connectTo
                    << "\ncert = " << s.cert << "\nkey = " << s.key << "\nsslVersionMin = TLSv1.2\n";
                // With a CA file set, a client without a certificate chaining to that file is
                // refused.
                if (!s.clientCa.empty())
                    out << "CAfile = " << s.clientCa << "\nverifyChain = yes\nrequireCert = yes\n";
            }
        }
        std::vector<std::string> args = {program, config};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string log = folder + "/stunnel.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // stdin reads /dev/null, stdout goes to a new log readable by its owner only, and stderr
        // is a copy of stdout, so both streams land in one log.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawn does no PATH search, so argv[0] has to be the full path that Program()
        // found.
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            bool all = true;
            // The service is up only when every service's port is listening; one missing port
            // keeps the loop waiting.
            for (const auto& [name, port] : ports_) all = all && Listening(port);
            if (all) return true;
            // A child that has already exited, for example on a bad configuration, is reaped here
            // and reported as a failure instead of waiting out the 10 s.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // On timeout the child is left running; Stop or the destructor ends it.
        return false;
    }

    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ~Stunnel() { Stop(); }

    // at() throws std::out_of_range for a name that was not in the last Start.
    std::uint16_t Port(const std::string& service) const { return ports_.at(service); }

private:
    static bool Listening(std::uint16_t port) {
        std::ifstream in("/proc/net/tcp");
        std::string line;
        char wanted[16];
        std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (local == wanted && state == "0A") return true;
        }
        return false;
    }

    // -1 means there is no child to stop.
    pid_t pid_ = -1;
    std::map<std::string, std::uint16_t> ports_;
};

}  // namespace tarnwick::testing
