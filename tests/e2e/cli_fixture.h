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
#include "support/cli_runner.h"
#include "support/spawn_arrays.h"

extern char** environ;

namespace tarnwick::testing {

namespace fs = std::filesystem;

inline const std::string kBin = TARNWICK_BIN_DIR;

class CliTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"tarnwick-cli", "panelsim", "make_nb0"})
            if (!fs::exists(kBin + "/" + p)) GTEST_SKIP() << p << " not built";
        fs::create_directories(dir.File("config"));
        fs::create_directories(dir.File("runtime"));
    }

    // Runs tarnwick-cli with args. interruptWhen: a text of its stderr at
    // which Ctrl+C (SIGINT, or the signal given) is sent, once.
    CliRun Cli(std::vector<std::string> args, const std::string& interruptWhen = {},
               int interruptWith = SIGINT) {
        args.insert(args.begin(), kBin + "/tarnwick-cli");
        // The program the command runs under (such as unshare), if any.
        args.insert(args.begin(), launcher.begin(), launcher.end());
        CliInvocation call;
        call.argv = std::move(args);
        call.folder = dir.Path();
        call.locale = locale;
        if (!interruptWhen.empty())
            call.interruptWhen = [&](const std::string& err) { return err.find(interruptWhen) != std::string::npos; };
        call.interruptWith = interruptWith;
        return RunCli(call);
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
