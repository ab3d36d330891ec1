#pragma once
// tarnwick-cli run as a script runs it: its own settings and runtime folders,
// stdout and stderr into files of the test's folder, an optional signal sent
// once when stderr shows what the test waits for, and a hard limit so that a
// hung program fails the test instead of the suite.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/spawn_arrays.h"

namespace tarnwick::testing {

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

struct CliInvocation {
    std::vector<std::string> argv;  // the program first
    std::string folder;             // settings, runtime, TMPDIR and the output files
    std::string locale = "de_DE.UTF-8";
    // Looked at with stderr so far; true sends the signal (once).
    std::function<bool(const std::string& err)> interruptWhen;
    int interruptWith = SIGINT;
    int interruptTimes = 1;  // that many signals, a moment apart (a hasty operator)
    std::chrono::seconds limit{60};
};

inline CliRun RunCli(const CliInvocation& call) {
    const std::string& dir = call.folder;
    CStringArray envp(EnvironmentEntries({{"XDG_CONFIG_HOME", dir + "/config"},
                                          {"XDG_RUNTIME_DIR", dir + "/runtime"},
                                          {"LC_ALL", call.locale},
                                          {"TMPDIR", dir},
                                          {"PATH", "/usr/bin:/bin"}}));
    const std::string outPath = dir + "/out.txt", errPath = dir + "/err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    CStringArray argv(call.argv);
    pid_t pid = 0;
    CliRun run;
    const int rc = posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;
    bool interrupted = !call.interruptWhen;
    const auto deadline = std::chrono::steady_clock::now() + call.limit;
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        if (!interrupted && call.interruptWhen(ReadText(errPath))) {
            for (int i = 0; i < call.interruptTimes; ++i) {
                if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ::kill(pid, call.interruptWith);
            }
            interrupted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadText(outPath);
    run.err = ReadText(errPath);
    return run;
}

}  // namespace tarnwick::testing
