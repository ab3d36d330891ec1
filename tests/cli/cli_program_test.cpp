// Runs the built tarnwick-cli as a user would, with a settings folder, a
// runtime folder and a locale of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/instance_lock.h"
#include "app/temp_folder.h"
#include "support/spawn_arrays.h"

extern char** environ;

namespace tarnwick {
namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class CliProgram : public ::testing::Test {
protected:
    void SetUp() override {
        env = {
            {"PATH", "/usr/bin:/bin"},
            {"HOME", temp / "home"},
            {"XDG_CONFIG_HOME", temp / "config"},
            {"XDG_RUNTIME_DIR", temp.Path()},
            {"LANG", "de_DE.UTF-8"},
        };
    }

    std::string SettingsFile() const { return temp / "config/Valdore/Tarnwick.ini"; }

    // oneFile: stdout and stderr into the same file, as on a terminal.
    Outcome Run(const std::vector<std::string>& args, bool oneFile = false) {
        return RunProgram(TARNWICK_BIN_DIR "/tarnwick-cli", args, oneFile);
    }

    // The environment has no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM.
    Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                       bool oneFile = false) {
        const std::string outFile = temp / "stdout", errFile = oneFile ? outFile : temp / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (oneFile)
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        testing::CStringArray argv(testing::CommandLine(program, args));
        testing::CStringArray envp(testing::EnvironmentEntries(env));

        Outcome outcome;
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return outcome;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = testing::ReadWholeFile(outFile);
        outcome.err = testing::ReadWholeFile(errFile);
        return outcome;
    }

    static std::size_t Lines(const std::string& text) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    testing::TempFolder temp;
    std::map<std::string, std::string> env;
};

TEST_F(CliProgram, StoresPortAndBaudRateWithoutABatchCommand) {
    const Outcome r = Run({"-COM3", "-230400"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(testing::ReadWholeFile(SettingsFile()), "[SETTINGS]\nDEVICE=2\nBAUDRATE=230400\n");
    EXPECT_NE(r.err.find("kein Batch-Befehl"), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err), 1u);
    EXPECT_EQ(r.out, "");
}

TEST_F(CliProgram, PortMappingIsStored) {
    const Outcome r = Run({"-COM2=/dev/ttyUSB0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(testing::ReadWholeFile(SettingsFile()),
              "[PORTS]\nCOM2=/dev/ttyUSB0\n\n[SETTINGS]\nDEVICE=1\n");
}

TEST_F(CliProgram, BatchCommandTakesAnAbsolutePathAsItsFile) {
    const Outcome r = Run({"-DOWNLOAD", "/abs/path/x.img", "-COM2"});
    // The command runs (here: cannot open the document) instead of falling
    // back to "no batch command", so the path was taken as the file.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Datei nicht gefunden"), std::string::npos) << r.err;
    EXPECT_EQ(testing::ReadWholeFile(SettingsFile()), "[SETTINGS]\nDEVICE=1\n");
}

TEST_F(CliProgram, CommandWithoutItsFileIsBadUsage) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"x.img", "-DOWNLOAD", "-COM2"}, {"-IMPORT", "-IMPEX", "a.NB0"}}) {
        const Outcome r = Run(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << "nothing stored on bad usage";
    }
}

// A script must never read a typo as success: what the console cannot place
// is named, exit status 2, and nothing is stored.
TEST_F(CliProgram, UnknownAndMisplacedArgumentsAreBadUsage) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* named;  // in the one line on stderr
    };
    const Case cases[] = {
        {{"-DOWNLAOD", "x.img", "-COM2"}, 2, "unbekanntes Schlüsselwort -DOWNLAOD"},
        {{"-COM2", "-download", "x.img", "-HWTT"}, 2, "unbekanntes Schlüsselwort -HWTT"},
        {{"-COM5"}, 2, "unbekanntes Schlüsselwort -COM5"},
        {{"-IMPEX", "-VARIANT=", "-TOFILE", "x.img"}, 2, "unbekanntes Schlüsselwort -VARIANT="},
        {{"x.img", "-DOWNLOAD", "-COM2"}, 2, "das Argument x.img passt nirgends hin"},
        {{"-DOWNLOAD", "x.img", "y.img", "-COM2"}, 2, "das Argument y.img passt nirgends hin"},
        {{"stray.img", "-COM2"}, 2, "das Argument stray.img passt nirgends hin"},
        {{"-DOWNLOAD", "-COM2"}, 2, "braucht den Dateinamen"},
        {{"--bogus", "-COM2"}, 2, "unbekannte Option --bogus"},
        {{"--record"}, 2, "--record braucht einen Wert"},
        // The production station's options are known; without a station to
        // run, they change nothing here.
        {{"--station", "/dev/ttyUSB0,/dev/ttyUSB1", "--continuous", "--record", "r.csv", "-COM2"}, 0,
         "kein Batch-Befehl"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(SettingsFile());
        const Outcome r = Run(c.args);
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(Lines(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::filesystem::exists(SettingsFile()), c.status == 0) << "nothing stored on bad usage";
    }
}

// A failure shows as a message line on stderr and a log line on stdout; where
// both lead to one place it is read once, and the log names the file.
TEST_F(CliProgram, AFailureIsReadOnceWhereBothStreamsMeet) {
    const std::string missing = temp / "missing.img";
    const Outcome together = Run({"-DOWNLOAD", missing}, true);
    EXPECT_EQ(together.status, 1);
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(together.out, "Datei nicht gefunden"), 1u) << together.out;
    EXPECT_EQ(count(together.out, "Öffnen " + missing + "..."), 1u) << together.out;
    const Outcome apart = Run({"-DOWNLOAD", missing});
    EXPECT_EQ(count(apart.out, "Datei nicht gefunden"), 1u) << apart.out;
    EXPECT_EQ(count(apart.err, "Datei nicht gefunden"), 1u) << apart.err;
}

TEST_F(CliProgram, SecondCopyEndsWithStatusThreeAndTouchesNothing) {
    InstanceLock running;
    ASSERT_EQ(running.Acquire(temp / "Tarnwick.lock"), InstanceLock::Result::Acquired);
    const Outcome r = Run({"-COM3", "-230400"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
    running.Release();
    EXPECT_EQ(Run({"-COM3"}).status, 0);
}

TEST_F(CliProgram, SettingsFolderThatCannotBeCreatedIsOneLineAndTheCommandRuns) {
    temp.Write("config", "a file, not a folder");
    const Outcome r = Run({"-COM2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Lines(r.err), 2u) << r.err;
    EXPECT_NE(r.err.find("Ordner der Einstellungen"), std::string::npos) << r.err;
    EXPECT_EQ(testing::ReadWholeFile(temp / "config"), "a file, not a folder");
}

TEST_F(CliProgram, MalformedSettingsAreKept) {
    temp.Write("config/Valdore/Tarnwick.ini", "junk line\n[SETTINGS]\nBAUDRATE=oops\n");
    EXPECT_EQ(Run({"-COM2"}).status, 0);
    EXPECT_EQ(testing::ReadWholeFile(SettingsFile()),
              "junk line\n[SETTINGS]\nBAUDRATE=oops\nDEVICE=1\n");
}

TEST_F(CliProgram, TextsFollowTheLocale) {
    struct Case {
        std::map<std::string, std::string> locale;
        const char* text;
    };
    const Case cases[] = {
        {{{"LANG", "en_US.UTF-8"}}, "File not found\n"},
        {{{"LANG", "fr_FR.UTF-8"}}, "Datei nicht gefunden\n"},  // no 40C file: German
        {{{"LANG", "de_DE.UTF-8"}}, "Datei nicht gefunden\n"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "en_GB.UTF-8"}}, "File not found\n"},
    };
    for (const auto& c : cases) {
        env.erase("LC_ALL");
        for (const auto& [k, v] : c.locale) env[k] = v;
        const Outcome r = Run({"--text", "10015"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.text) << c.locale.begin()->second;
    }
}

TEST_F(CliProgram, HelpAndVersion) {
    const Outcome version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tarnwick-cli V 6.0   Build 0.8\n");
    const Outcome help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("-DOWNLOAD DATEI"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
    EXPECT_EQ(Run({"--bogus"}).status, 2);
    EXPECT_EQ(Run({"--quiet", "-COM1"}).status, 0);
}

// What a console user types first: nothing, -h, --help, --version.
TEST_F(CliProgram, ConsoleHabits) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // at the start of stdout ("" : stdout empty)
        const char* err;  // at the start of stderr ("" : stderr empty)
    };
    const Case cases[] = {
        {{}, 2, "", "Aufruf: tarnwick-cli"},
        {{"-h"}, 0, "Aufruf: tarnwick-cli", ""},
        {{"-H"}, 0, "Aufruf: tarnwick-cli", ""},
        {{"--help"}, 0, "Aufruf: tarnwick-cli", ""},
        {{"-COM2", "-h"}, 0, "Aufruf: tarnwick-cli", ""},
        {{"--version"}, 0, "tarnwick-cli V 6.0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
        const Outcome r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        if (*c.out == '\0') {
            EXPECT_EQ(r.out, "");
        }
        if (*c.err == '\0') {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << "nothing stored";
    }
    // The short usage is short: it points to the help.
    const Outcome none = Run({});
    EXPECT_LE(Lines(none.err), 4u) << none.err;
    EXPECT_NE(none.err.find("--help"), std::string::npos);
}

// The help, the usage errors and the instance message speak the user's language.
TEST_F(CliProgram, HelpAndUsageErrorsInTheUsersLanguage) {
    struct Case {
        const char* lang;
        const char* help;      // a line of the help
        const char* unknown;   // the unknown keyword's line
        const char* otherCopy; // the instance message
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "Batch-Befehle:\n  -DOWNLOAD DATEI", "unbekanntes Schlüsselwort -BOGUS",
         "eine andere Kopie von Tarnwick läuft"},
        {"en_US.UTF-8", "Batch commands:\n  -DOWNLOAD FILE", "unknown keyword -BOGUS",
         "another copy of Tarnwick is running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        env["LANG"] = c.lang;
        const Outcome help = Run({"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find(c.help), std::string::npos) << help.out;
        const Outcome unknown = Run({"-BOGUS"});
        EXPECT_EQ(unknown.status, 2);
        EXPECT_NE(unknown.err.find(c.unknown), std::string::npos) << unknown.err;
        InstanceLock running;
        ASSERT_EQ(running.Acquire(temp / "Tarnwick.lock"), InstanceLock::Result::Acquired);
        const Outcome second = Run({"-COM1"});
        EXPECT_EQ(second.status, 3);
        EXPECT_NE(second.err.find(c.otherCopy), std::string::npos) << second.err;
    }
    // The English help says no German word of the German one, and the
    // reverse: nothing was left in the other language.
    env["LANG"] = "en_US.UTF-8";
    EXPECT_EQ(Run({"--help"}).out.find("Bediengerät"), std::string::npos);
    env["LANG"] = "de_DE.UTF-8";
    EXPECT_EQ(Run({"--help"}).out.find(" the "), std::string::npos);
}

// --log keeps the same lines as stdout in a file, below a stamp of the run;
// a log that cannot be written stops the job before it begins.
TEST_F(CliProgram, LogFileKeepsTheRun) {
    const std::string missing = temp / "missing.img";
    const std::string log = temp / "logs/service.log";
    const Outcome r = Run({"-DOWNLOAD", missing, "--log", log});
    EXPECT_EQ(r.status, 1);
    const std::string kept = testing::ReadWholeFile(log);
    EXPECT_EQ(kept.rfind("==== ", 0), 0u) << kept;
    EXPECT_NE(kept.find("  tarnwick-cli -DOWNLOAD " + missing + "\n"), std::string::npos) << kept;
    EXPECT_NE(kept.find("Datei nicht gefunden\n"), std::string::npos) << kept;
    // Every line of the log on stdout, without the carriage returns.
    EXPECT_NE(kept.find(r.out), std::string::npos) << kept << "\n---\n" << r.out;
    EXPECT_EQ(kept.find('\r'), std::string::npos);
    // A second run appends.
    EXPECT_EQ(Run({"-DOWNLOAD", missing, "--log", log}).status, 1);
    const std::string twice = testing::ReadWholeFile(log);
    EXPECT_EQ(twice.rfind(kept, 0), 0u);
    EXPECT_NE(twice.find("\n\n==== ", kept.size() - 1), std::string::npos);

    temp.Write("plain", "a file, not a folder");
    const Outcome refused = Run({"-DOWNLOAD", missing, "--log", temp / "plain/x.log"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("lässt sich nicht schreiben"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "") << "nothing ran";
    EXPECT_EQ(Run({"-DOWNLOAD", missing, "--log"}).status, 2);
}

// The desktop program's help and version need no display.
TEST_F(CliProgram, WindowProgramHelpWithoutADisplay) {
    const std::string window = TARNWICK_BIN_DIR "/tarnwick";
    if (!std::filesystem::exists(window)) GTEST_SKIP() << "built without the desktop program";
    const Outcome help = RunProgram(window, {"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("Aufruf: tarnwick", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const Outcome h = RunProgram(window, {"-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, help.out);
    const Outcome version = RunProgram(window, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tarnwick V 6.0   Build 0.8\n");
}

}  // namespace
}  // namespace tarnwick
