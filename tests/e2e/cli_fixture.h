#pragma once
// tarnwick-cli as a person or a service script runs it: the built program
// against the built panelsim on a pseudo-terminal, with its own settings and
// runtime folders, COM1 pointed at the panel with -COM1=PATH.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/panelsim_process.h"
#include "support/json_reader.h"
#include "support/nb0_builder.h"
#include "support/spawn_arrays.h"

extern char** environ;

namespace tarnwick::testing {

namespace fs = std::filesystem;

inline const std::string kBin = TARNWICK_BIN_DIR;

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

class CliTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"tarnwick-cli", "panelsim", "make_nb0"})
            if (!fs::exists(kBin + "/" + p)) GTEST_SKIP() << p << " not built";
        fs::create_directories(dir.File("config"));
        fs::create_directories(dir.File("runtime"));
    }

    // Runs tarnwick-cli with args. interruptWhen: a text of its stderr at
    // which Ctrl+C (SIGINT) is sent, once.
    CliRun Cli(std::vector<std::string> args, const std::string& interruptWhen = {}) {
        args.insert(args.begin(), kBin + "/tarnwick-cli");
        // The program the command runs under (such as unshare), if any.
        args.insert(args.begin(), launcher.begin(), launcher.end());
        CStringArray envp(EnvironmentEntries({{"XDG_CONFIG_HOME", dir.File("config")},
                                              {"XDG_RUNTIME_DIR", dir.File("runtime")},
                                              {"LC_ALL", locale},
                                              {"TMPDIR", dir.Path()},
                                              {"PATH", "/usr/bin:/bin"}}));
        const std::string outPath = dir.File("out.txt"), errPath = dir.File("err.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        CStringArray argv(std::move(args));
        pid_t pid = 0;
        CliRun run;
        const int rc = posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return run;
        bool interrupted = interruptWhen.empty();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            if (!interrupted && ReadText(errPath).find(interruptWhen) != std::string::npos) {
                ::kill(pid, SIGINT);
                interrupted = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = ReadText(outPath);
        run.err = ReadText(errPath);
        return run;
    }

    // A document imported from a generated import file.
    std::string ImportedDocument(const std::string& name, std::vector<std::string> options) {
        const std::string nb0 = dir.File(name + ".NB0");
        std::vector<std::string> args = {kBin + "/make_nb0", nb0};
        args.insert(args.end(), options.begin(), options.end());
        std::string command;
        for (const auto& a : args) command += "'" + a + "' ";
        EXPECT_EQ(std::system(command.c_str()), 0);
        const CliRun imported = Cli({"-IMPEX", "-IMPORT", nb0});
        EXPECT_EQ(imported.status, 0) << imported.out << imported.err;
        return dir.File(name + ".img");
    }

    void StartPanel(std::vector<std::string> options) {
        options.insert(options.begin(), {"-c", std::string(PANELSIM_PANELS_DIR) + "/kv40.cfg"});
        ASSERT_TRUE(sim.Start(options, dir.Path()));
        ASSERT_FALSE(sim.Path().empty());
    }
    std::string Com1() const { return "-COM1=" + sim.Path(); }

    // The part lines of -INFO for a document.
    std::string Parts(const std::string& document) {
        const CliRun info = Cli({"-INFO", document});
        EXPECT_EQ(info.status, 0) << info.err;
        const auto at = info.out.find("Nr     Id");
        return at == std::string::npos ? std::string() : info.out.substr(at);
    }

    TempFolder dir;
    Panelsim sim;
    std::string locale = "de_DE.UTF-8";
    std::vector<std::string> launcher;
};

}  // namespace tarnwick::testing
