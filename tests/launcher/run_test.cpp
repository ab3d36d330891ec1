// Runs the built vestibule as a user would: a setup.ini in a fresh folder, a
// recording script as the setup program, and the locale in the environment.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher.h"
#include "support/spawn_arrays.h"

namespace vestibule {
namespace {

namespace fs = std::filesystem;

// Outcome of one launcher run: status stays -1 unless the child exited normally, and out and err
// hold whatever the launcher wrote to its redirected stdout and stderr.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file as raw bytes, so CR and LF pass through unchanged; nothing read gives an
// empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class VestibuleRun : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX inside pattern's own buffer, so pattern names the created folder
    // afterwards; each test gets its own folder, so args.txt and the output files of one test
    // never meet another's.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vestibule-run-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // The error_code overload keeps a failed removal from throwing out of teardown.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Parent folders are created so nested paths such as system/disk1/setup.exe work. The ofstream
    // temporary is flushed and closed at the end of its statement, before chmod sets the mode. The
    // default 0644 leaves the file not executable.
    void WriteFile(const fs::path& relative, const std::string& text, mode_t mode = 0644) {
        const fs::path path = dir_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), mode);
    }

    // A setup program that writes each argument it got on a line of its own.
    // The file appears at once by rename, so a reader never sees half of it.
    void WriteRecorder(const fs::path& relative) {
        // The record path is absolute and quoted into the script, so the recorder writes into the
        // test folder whatever working directory it is started in. A run with no arguments leaves
        // an empty file, which Recorded reads as an empty list (the CLocale case).
        const std::string record = (dir_ / "args.txt").string();
        WriteFile(relative,
                  "#!/bin/sh\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record + ".part'\n"
                  "mv '" + record + ".part' '" + record + "'\n",
                  0755);
    }

    // The environment is built from nothing: PATH, then the locale entries in the order given,
    // then the sanitizer entries. execve gets exactly this list, so the test's own locale never
    // leaks into the launcher. argv and envp point into strings that stay alive until after the
    // child has been started.
    RunResult Run(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& locale, const fs::path& cwd = {}) {
        std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
        environment.insert(environment.end(), locale.begin(), locale.end());
        const std::vector<std::string> sanitizer = tarnwick::testing::SanitizerEntries();
        environment.insert(environment.end(), sanitizer.begin(), sanitizer.end());
        const std::string program = std::string(TARNWICK_BIN_DIR) + "/vestibule";
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // An empty cwd leaves the test folder itself as the working directory.
        const fs::path workdir = dir_ / cwd;
        const fs::path outPath = dir_ / "vestibule.out";
        const fs::path errPath = dir_ / "vestibule.err";

        // In the child the output files are truncated, so a second run in the same folder (as in
        // the loop of BeginThatIsNoExecutableFailsSilently) never shows an earlier run's output.
        // Exit 126 means redirection or chdir failed; 127 means execve returned.
        const pid_t child = fork();
        if (child == 0) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || chdir(workdir.c_str()) != 0) _exit(126);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        RunResult result;
        int status = 0;
        // A failed fork or waitpid, or a child ended by a signal, leaves status at -1, which
        // matches none of the launcher's result codes.
        if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        }
        // Read only after waitpid, so both files are complete.
        result.out = ReadAll(outPath);
        result.err = ReadAll(errPath);
        return result;
    }

    // The launcher does not wait for the setup, so its record is polled for
    // a bounded number of short retries.
    std::optional<std::vector<std::string>> Recorded() {
        // At most 1000 checks 5 ms apart, about five seconds. Because the recorder renames its
        // file into place, an existing record is already whole. Each line is one argument.
        const fs::path record = dir_ / "args.txt";
        for (int attempt = 0; attempt < 1000 && !fs::exists(record); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!fs::exists(record)) return std::nullopt;
        std::vector<std::string> lines;
        std::istringstream text(ReadAll(record));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    // Checks once, without polling.
    bool RecordExists() const { return fs::exists(dir_ / "args.txt"); }

    fs::path dir_;
};

// ------------------------------------------------------ the table of runs

struct RunCase {
    // Used as the test name suffix, so it must be unique and a valid identifier.
    const char* name;
    // Text written to setup.ini.
    const char* ini;
    // Arguments given to vestibule after its own path.
    std::vector<std::string> arguments;
    // Environment entries, in the order the launcher sees them.
    std::vector<std::string> locale;
    // Lines the recorder is expected to write, one per argument the setup got.
    std::vector<std::string> received;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// "Begin" names the recorder the Windows way; it must still be found here.
constexpr const char* kIni =
    "[StartUp]\r\nBegin=.\\record.sh\r\n"
    "[Languages]\r\nDefault=9\r\n0407=7\r\n040c=0x0C\r\n0c07=3\r\n";

// Joins the fixture with the parameter so each table row gets a fresh folder and the Run helpers.
class VestibuleCases : public VestibuleRun, public ::testing::WithParamInterface<RunCase> {};

// Every row expects kStarted and silence on both streams. Comparing optionals makes a record that
// never appeared fail the check instead of stopping the test.
TEST_P(VestibuleCases, SetupReceivesTheArguments) {
    const RunCase& c = GetParam();
    WriteFile("setup.ini", c.ini);
    WriteRecorder("record.sh");
    const RunResult result = Run(c.arguments, c.locale);
    EXPECT_EQ(result.status, kStarted);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Recorded(), std::optional(c.received));
}

// The expected -L value is the mapped number as four hex digits: 7 gives -L0007, 0x0C gives
// -L000c, 3 gives -L0003. LcAllFirst and LcMessagesBeforeLang expect the first variable listed to
// decide. -NOLANGCHECK and an -L0409 of the caller's own both suppress the added switch, while
// -L1009 does not. A tab inside one argument splits it. No locale or the C locale adds nothing.
// BeginWithArguments expects lowercase names and spaces to be accepted, Begin's own /x before the
// caller's /y, and -L0009 without a [Languages] section.
INSTANTIATE_TEST_SUITE_P(
    Table, VestibuleCases,
    ::testing::Values(
        RunCase{"NoArgumentsGermanUser", kIni, {}, {"LANG=de_DE.UTF-8"}, {"-L0007"}},
        RunCase{"NoEntryNoDefault", "[StartUp]\nBegin=.\\record.sh\n[Languages]\n040c=c\n", {},
                {"LANG=de_DE.UTF-8"}, {"-L0009"}},
        RunCase{"SilentNoLanguageCheck", kIni, {"/s", "-NOLANGCHECK"}, {"LANG=de_DE.UTF-8"},
                {"/s"}},
        RunCase{"OwnLanguageSwitch", kIni, {"-L0409"}, {"LANG=de_DE.UTF-8"}, {"-L0409"}},
        RunCase{"L1009IsNoLanguageSwitch", kIni, {"-L1009"}, {"LANG=de_DE.UTF-8"},
                {"-L1009", "-L0007"}},
        RunCase{"TabSeparatedArguments", kIni, {"/a\t/b"}, {"LANG=de_DE.UTF-8"},
                {"/a", "/b", "-L0007"}},
        RunCase{"NoLocale", kIni, {"/s"}, {}, {"/s"}},
        RunCase{"CLocale", kIni, {}, {"LANG=C.UTF-8"}, {}},
        RunCase{"LcAllFirst", kIni, {}, {"LC_ALL=fr_FR.UTF-8", "LANG=de_DE.UTF-8"}, {"-L000c"}},
        RunCase{"LcMessagesBeforeLang", kIni, {}, {"LC_MESSAGES=de_AT.UTF-8", "LANG=fr_FR"},
                {"-L0003"}},
        RunCase{"UnknownLanguageTakesDefault", kIni, {}, {"LANG=en_US.UTF-8"}, {"-L0009"}},
        RunCase{"BeginWithArguments", "[startup]\nbegin = .\\record.sh /x \n", {"/y"},
                {"LANG=de_DE"}, {"/x", "/y", "-L0009"}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// ------------------------------------------------ defaults and refusals

TEST_F(VestibuleRun, MissingSetupIniStartsTheDefaultSetup) {
    // The launcher runs in cd, which has no setup.ini, and the recorder lies at
    // ../system/disk1/setup.exe from there.
    fs::create_directories(dir_ / "cd");
    WriteRecorder("system/disk1/setup.exe");
    const RunResult result = Run({}, {"LANG=de_DE.UTF-8"}, "cd");
    EXPECT_EQ(result.status, kStarted);
    EXPECT_EQ(Recorded(), std::optional(std::vector<std::string>{"-L0009"}));
}

// Neither setup.ini nor the default setup exists, so the launcher must report kNotExecutable and
// print nothing.
TEST_F(VestibuleRun, MissingSetupIniAndNoSetupFailsSilently) {
    fs::create_directories(dir_ / "cd");
    const RunResult result = Run({"/s"}, {"LANG=de_DE.UTF-8"}, "cd");
    EXPECT_EQ(result.status, kNotExecutable);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

// Three ways for Begin to name nothing runnable: a file that does not exist, a script without the
// execute bit, and an empty value.
TEST_F(VestibuleRun, BeginThatIsNoExecutableFailsSilently) {
    for (const char* ini : {"[StartUp]\nBegin=.\\missing.sh\n", "[StartUp]\nBegin=.\\plain.txt\n",
                            "[StartUp]\nBegin=\n"}) {
        WriteFile("setup.ini", ini);
        // Rewritten on each pass with mode 0644, so it never becomes executable.
        WriteFile("plain.txt", "#!/bin/sh\ntouch args.txt\n", 0644);
        const RunResult result = Run({"/s"}, {"LANG=de_DE.UTF-8"});
        EXPECT_EQ(result.status, kNotExecutable) << ini;
        EXPECT_EQ(result.out, "") << ini;
        EXPECT_EQ(result.err, "") << ini;
    }
}

TEST_F(VestibuleRun, LongCommandIsPassedWhole) {
    // Longer than the launcher's command ever was allowed to be on its old platform.
    WriteFile("setup.ini", kIni);
    WriteRecorder("record.sh");
    // 6 + 5000 = 5006 characters, expected to reach the setup unchanged, ahead of /s and the added
    // -L0007.
    const std::string longArgument = "/path=" + std::string(5000, 'p');
    const RunResult result = Run({longArgument, "/s"}, {"LANG=de_DE.UTF-8"});
    EXPECT_EQ(result.status, kStarted);
    EXPECT_EQ(Recorded(),
              std::optional(std::vector<std::string>{longArgument, "/s", "-L0007"}));
}

TEST_F(VestibuleRun, OverLongCommandIsRefusedNotCut) {
    WriteFile("setup.ini", kIni);
    WriteRecorder("record.sh");
    // Each argument alone reaches the launcher, but together they are more
    // than the shell can be given as its command.
    const std::string piece(60000, 'x');
    // 3 × 60000 = 180000 characters before separators.
    const RunResult result = Run({piece, piece, piece}, {"LANG=de_DE.UTF-8"});
    EXPECT_EQ(result.status, kCommandTooLong);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // No setup may have run, so no record may exist.
    EXPECT_FALSE(RecordExists());
}

}  // namespace
}  // namespace vestibule
