#pragma once
// What the station tests share: a folder of their own, a document imported
// once from a generated import file, simulated panels, and tarnwick-cli run
// as a script would run it.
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
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/panelsim_process.h"
#include "support/json_reader.h"
#include "support/nb0_builder.h"
#include "support/cli_runner.h"
#include "support/spawn_arrays.h"

namespace tarnwick::testing {

namespace fs = std::filesystem;

inline const std::string kBin = TARNWICK_BIN_DIR;

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Interrupt {
    std::string text;
    int count = 1;
    int presses = 1;  // Ctrl+C pressed that many times in quick succession
};

class StationFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"tarnwick-cli", "panelsim", "make_nb0"})
            if (!fs::exists(kBin + "/" + p)) GTEST_SKIP() << p << " not built";
        fs::create_directories(dir.File("config"));
        fs::create_directories(dir.File("runtime"));
    }

    // Runs tarnwick-cli with args. A Ctrl+C (SIGINT) is sent, once, when
    // stderr holds the text of interruptWhen for the count-th time.
    CliRun Cli(std::vector<std::string> args, const Interrupt& interruptWhen = {}) {
        args.insert(args.begin(), kBin + "/tarnwick-cli");
        CliInvocation call;
        call.argv = std::move(args);
        call.folder = dir.Path();
        call.limit = std::chrono::seconds(120);
        call.interruptTimes = interruptWhen.presses;
        if (!interruptWhen.text.empty()) {
            call.interruptWhen = [&](const std::string& err) {
                int seen = 0;
                for (std::size_t at = err.find(interruptWhen.text); at != std::string::npos;
                     at = err.find(interruptWhen.text, at + 1))
                    ++seen;
                return seen >= interruptWhen.count;
            };
        }
        return RunCli(call);
    }

    // A document imported from a generated import file of size bytes.
    std::string Document(const std::string& name, const std::string& size) {
        const std::string nb0 = dir.File(name + ".NB0");
        const std::string command = "'" + kBin + "/make_nb0' '" + nb0 + "' --size " + size;
        EXPECT_EQ(std::system(command.c_str()), 0);
        const CliRun imported = Cli({"-IMPEX", "-IMPORT", nb0});
        EXPECT_EQ(imported.status, 0) << imported.out << imported.err;
        return dir.File(name + ".img");
    }

    // A simulated panel (of type KV40 unless config names another) that
    // dumps its flash into NAME/flash when stopped.
    Panelsim& Panel(const std::string& name, std::vector<std::string> options = {},
                    const std::string& config = "kv40.cfg") {
        const std::string folder = dir.File(name);
        fs::create_directories(folder);
        options.insert(options.begin(), {"-c", std::string(PANELSIM_PANELS_DIR) + "/" + config, "--dump",
                                         folder + "/flash"});
        panels.push_back(std::make_unique<Panelsim>());
        EXPECT_TRUE(panels.back()->Start(options, folder));
        return *panels.back();
    }
    std::string Flash(const std::string& name) { return ReadText(dir.File(name) + "/flash"); }

    // The flash a one-panel download of document leaves.
    std::string OnePanelFlash(const std::string& document) {
        Panelsim& panel = Panel("reference");
        const CliRun run = Cli({"-DOWNLOAD", "-COM1=" + panel.Path(), "-230400", document});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        panel.Stop();
        return Flash("reference");
    }

    TempFolder dir;
    std::vector<std::unique_ptr<Panelsim>> panels;
};

}  // namespace tarnwick::testing
