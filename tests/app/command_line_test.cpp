/*
 * Tests that argument lists parse into CTarnwickCommandLineInfo and CWindowCommandLineInfo as the
 * tables say, and that the parsed values then reach CTarnwickApp as expected. KeywordTable runs
 * each KeywordCase through ParseCommandLine and compares every field. FrontEndTable parses the
 * same arguments with both front ends' parsers, to show which keywords only the console knows.
 * ApplyCommandLineTest points the settings at an INI in a temporary folder of its own, then
 * follows the start-up order: parse, take up the settings, apply, and limit outside IMPEX mode.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/tarnwick_app.h"
#include "app/temp_folder.h"

namespace tarnwick {
namespace {

// One row: the arguments and every field expected afterwards. As the "Nothing" row shows, -1 is
// what a numeric field holds when no keyword set it, while impex starts at 0 and erase at 1.
struct KeywordCase {
    const char* name;
    std::vector<std::string> args;
    std::int32_t command;
    std::int32_t components;
    std::int32_t port;
    std::int32_t baudRate;
    std::int32_t impex;
    std::int32_t erase;
    std::string fileName;
};

class KeywordTable : public ::testing::TestWithParam<KeywordCase> {};

// Every field is compared, so each row also asserts that the keywords it does not use leave their
// fields at the defaults.
TEST_P(KeywordTable, ParsesAsTheKeywordTableSays) {
    const KeywordCase& c = GetParam();
    CTarnwickCommandLineInfo info;
    ParseCommandLine(info, c.args);
    EXPECT_EQ(info.command, c.command);
    EXPECT_EQ(info.components, c.components);
    EXPECT_EQ(info.port, c.port);
    EXPECT_EQ(info.baudRate, c.baudRate);
    EXPECT_EQ(info.impex, c.impex);
    EXPECT_EQ(info.erase, c.erase);
    EXPECT_EQ(info.fileName, c.fileName);
}

// The values the parser is expected to store in command and components; they are compared exactly
// as given. kAll is also the batchComponents a download gets without a component keyword, as
// BatchDownloadTakesFileAndDefaultComponents checks.
constexpr std::int32_t kDl = 32771, kUp = 32772, kImp = 32775, kId = 32791, kVer = 32792;
constexpr std::int32_t kCe = 0x20000001, kAll = 0x20000101, kHwt = 0xC0;

// What the rows pin down: keywords start with - or / in any case. A file named before a command is
// dropped, and only the first file after it is kept. IMPORT, IDENTIFY and VERIFY count only after
// IMPEX. The last component and port keywords win. COMn gives port n-1 (COM3 → 2). Baud rates
// outside the known set (9600, 4800) are ignored. COM5 and "-COM2=" leave everything unchanged.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, KeywordTable,
    ::testing::Values(
        KeywordCase{"Nothing", {}, -1, -1, -1, -1, 0, 1, ""},
        KeywordCase{"DashLowerCase", {"-download", "x.img"}, kDl, -1, -1, -1, 0, 1, "x.img"},
        KeywordCase{"SlashKeyword", {"/DOWNLOAD", "x.img"}, kDl, -1, -1, -1, 0, 1, "x.img"},
        KeywordCase{"AbsolutePathIsAFile", {"-DOWNLOAD", "/home/u/x.img"}, kDl, -1, -1, -1, 0, 1,
                    "/home/u/x.img"},
        KeywordCase{"SlashPathNamedLikeNoKeyword", {"/UPLOAD", "/tmp/ce"}, kUp, -1, -1, -1, 0, 1,
                    "/tmp/ce"},
        KeywordCase{"FileBeforeCommandIgnored", {"x.img", "-DOWNLOAD"}, kDl, -1, -1, -1, 0, 1, ""},
        KeywordCase{"ImportWithoutImpexIgnored", {"-IMPORT", "-IMPEX", "a.NB0"}, -1, -1, -1, -1, 1, 1,
                    ""},
        KeywordCase{"ImpexThenImport", {"-IMPEX", "-IMPORT", "/data/a.NB0"}, kImp, -1, -1, -1, 1, 1,
                    "/data/a.NB0"},
        KeywordCase{"IdentifyWithoutImpexIgnored", {"-IDENTIFY", "-IMPEX"}, -1, -1, -1, -1, 1, 1, ""},
        KeywordCase{"ImpexThenIdentify", {"-impex", "-identify", "-COM2"}, kId, -1, 1, -1, 1, 1, ""},
        KeywordCase{"ImpexThenVerify", {"-IMPEX", "-VERIFY", "-CE", "d.img"}, kVer, kCe, -1, -1, 1, 1,
                    "d.img"},
        KeywordCase{"ComponentsLastWins", {"-DOWNLOAD", "-CE", "-ALL", "x.img"}, kDl, kAll, -1, -1, 0,
                    1, "x.img"},
        KeywordCase{"Ce", {"-ce"}, -1, kCe, -1, -1, 0, 1, ""},
        KeywordCase{"Hwt", {"-Hwt"}, -1, kHwt, -1, -1, 0, 1, ""},
        KeywordCase{"PortAndBaud", {"-COM3", "-230400"}, -1, -1, 2, 230400, 0, 1, ""},
        KeywordCase{"PortLastWins", {"-COM4", "/com1"}, -1, -1, 0, -1, 0, 1, ""},
        KeywordCase{"EveryBaudRate", {"-19200", "-38400", "-57600"}, -1, -1, -1, 57600, 0, 1, ""},
        KeywordCase{"UnknownBaudIgnored", {"-9600", "-115200", "-4800"}, -1, -1, -1, 115200, 0, 1, ""},
        KeywordCase{"NoErase", {"-noerase"}, -1, -1, -1, -1, 0, 0, ""},
        KeywordCase{"UnknownKeywordsIgnored", {"-FOO", "/BAR", "-", "-COM5"}, -1, -1, -1, -1, 0, 1, ""},
        KeywordCase{"OnlyFirstFileTaken", {"-UPLOAD", "a.img", "b.img"}, kUp, -1, -1, -1, 0, 1, "a.img"},
        KeywordCase{"CommandChangesKeepFile", {"-UPLOAD", "a.img", "-DOWNLOAD"}, kDl, -1, -1, -1, 0, 1,
                    "a.img"},
        KeywordCase{"PortMappingSelectsPort", {"-COM3=/dev/ttyUSB0"}, -1, -1, 2, -1, 0, 1, ""},
        KeywordCase{"PortMappingBySlash", {"/com2=/dev/ttyACM0"}, -1, -1, 1, -1, 0, 1, ""},
        KeywordCase{"EmptyPortMappingIgnored", {"-COM2="}, -1, -1, -1, -1, 0, 1, ""}),
    [](const ::testing::TestParamInfo<KeywordCase>& info) { return std::string(info.param.name); });

// A mapping selects its port and stores the path at that port's index. The keyword matches in any
// case, but the path keeps its own: COM3 gives index 2, then COM1 gives index 0, and since it
// comes last it is the selected port.
TEST(CommandLine, PortMappingKeepsTheCaseOfThePath) {
    CTarnwickCommandLineInfo info;
    ParseCommandLine(info, {"-com3=/dev/serial/by-id/USB-Adapter", "-COM1=/dev/ttyS7"});
    ASSERT_TRUE(info.portPaths[2].has_value());
    EXPECT_EQ(*info.portPaths[2], "/dev/serial/by-id/USB-Adapter");
    EXPECT_EQ(*info.portPaths[0], "/dev/ttyS7");
    EXPECT_FALSE(info.portPaths[1].has_value());
    EXPECT_EQ(info.port, 0);  // the last port keyword wins
}

// The text after a leading slash is tested: "home/u/x.img" is no keyword, so "/home/u/x.img" stays
// a file name. "COM5" is none either, which matches the table leaving port at -1 for it.
TEST(CommandLine, SlashArgumentIsAKeywordOnlyWhenOneFollows) {
    EXPECT_TRUE(IsCommandLineKeyword("download"));
    EXPECT_TRUE(IsCommandLineKeyword("COM4=/dev/x"));
    EXPECT_FALSE(IsCommandLineKeyword("home/u/x.img"));
    EXPECT_FALSE(IsCommandLineKeyword("COM5"));
}

// The console and the desktop program read the same command line; keywords of
// commands only the console runs are unknown, and so ignored, on the desktop.
struct FrontEndCase {
    const char* name;
    std::vector<std::string> args;
    std::int32_t consoleCommand;
    std::string consoleFile;
    std::int32_t windowCommand;
    std::string windowFile;
    // Defaults to -1, so rows that select no port need not name it.
    std::int32_t windowPort = -1;
};

class FrontEndTable : public ::testing::TestWithParam<FrontEndCase> {};

// exportFile and variantKey must stay empty even in the rows with EXPORTCE or VARIANT, because the
// window's parser does not take those keywords.
TEST_P(FrontEndTable, DesktopIgnoresTheConsolesOwnKeywords) {
    const FrontEndCase& c = GetParam();
    CTarnwickCommandLineInfo console;
    ParseCommandLine(console, c.args);
    EXPECT_EQ(console.command, c.consoleCommand);
    EXPECT_EQ(console.fileName, c.consoleFile);
    CWindowCommandLineInfo window;
    ParseCommandLine(window, c.args);
    EXPECT_EQ(window.command, c.windowCommand);
    EXPECT_EQ(window.fileName, c.windowFile);
    EXPECT_EQ(window.port, c.windowPort);
    EXPECT_TRUE(window.exportFile.empty());
    EXPECT_TRUE(window.variantKey.empty());
}

// Values of the console-only commands, compared as given.
constexpr std::int32_t kInfo = 32900, kExport = 32776, kToFile = 32790;

// DownloadAfterInfo shows that a later command replaces INFO in both parsers. In
// SlashInfoIsAPathOnTheDesktop the console takes "/INFO" as a second command with no file
// following it, while the desktop keeps DOWNLOAD and takes "/INFO" as the file.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, FrontEndTable,
    ::testing::Values(
        FrontEndCase{"Info", {"-INFO", "x.img"}, kInfo, "x.img", -1, ""},
        FrontEndCase{"ExportCe", {"-IMPEX", "-EXPORTCE=o", "x.img"}, kExport, "x.img", -1, ""},
        FrontEndCase{"ToFileWithVariant", {"-IMPEX", "-TOFILE", "-VARIANT=KV10-1", "x.img"}, kToFile,
                     "x.img", -1, ""},
        // Without IMPEX neither front end takes them for commands.
        FrontEndCase{"IdentifyVerifyWithoutImpex", {"-IDENTIFY", "-VERIFY", "x.img"}, -1, "", -1, ""},
        FrontEndCase{"Verify", {"-IMPEX", "-VERIFY", "x.img"}, kVer, "x.img", -1, ""},
        FrontEndCase{"Identify", {"-IMPEX", "-IDENTIFY"}, kId, "", -1, ""},
        FrontEndCase{"DownloadAfterInfo", {"-INFO", "-DOWNLOAD", "x.img"}, kDl, "x.img", kDl, "x.img"},
        // On the desktop "/INFO" is no keyword, so it is the file's name.
        FrontEndCase{"SlashInfoIsAPathOnTheDesktop", {"-DOWNLOAD", "/INFO"}, kInfo, "", kDl, "/INFO"},
        FrontEndCase{"PortMappingKnownToBoth", {"-UPLOAD", "-COM2=/dev/ttyUSB0", "-TOFILE", "u.img"}, kUp,
                     "u.img", kUp, "u.img", 1}),
    [](const ::testing::TestParamInfo<FrontEndCase>& info) { return std::string(info.param.name); });

// ApplyCommandLine and the start-up steps around it, against a settings file
// of the test's own.
class ApplyCommandLineTest : public ::testing::Test {
protected:
    // A fresh folder per test keeps stored values from leaking between tests. TearDown sets the
    // settings path back to empty.
    void SetUp() override { SetSettingsFile(temp / "Tarnwick.ini"); }
    void TearDown() override { SetSettingsFile({}); }

    // The start-up order: settings taken up, command line applied, limited
    // outside IMPEX mode.
    CTarnwickApp& Start(const std::vector<std::string>& args) {
        // Start may run twice on one fixture. Each call parses afresh and takes up the stored
        // settings again before applying them.
        CTarnwickCommandLineInfo info;
        ParseCommandLine(info, args);
        app.TakeUpSettings();
        // Every argument list in these tests is expected to make ApplyCommandLine return 1.
        EXPECT_EQ(app.ApplyCommandLine(info), 1);
        // Outside IMPEX mode this brings port and baud back to COM1 at 115200; the values stored
        // in the file are left as they were.
        if (!app.impexMode) app.LimitToNormalInterface();
        return app;
    }

    testing::TempFolder temp;
    CTarnwickApp app;
};

// With no settings file and no arguments: port index 0, 115200 baud, erase on. A batchCommand of
// 0xFFFFFFFF goes together with IsBatchMode being false.
TEST_F(ApplyCommandLineTest, FirstStartUsesCom1At115200AndErasesAll) {
    Start({});
    EXPECT_EQ(app.port, 0);
    EXPECT_EQ(app.baudRate, 115200u);
    EXPECT_EQ(app.eraseFlash, 1);
    EXPECT_FALSE(app.IsBatchMode());
    EXPECT_EQ(app.batchCommand, 0xFFFFFFFFu);
}

// The file keeps DEVICE 2 and BAUDRATE 230400; only the running values are limited.
TEST_F(ApplyCommandLineTest, PortAndBaudAreStoredButLimitedOutsideImpex) {
    Start({"-COM3", "-230400"});
    EXPECT_EQ(GetProfileInt("SETTINGS", "DEVICE", -1), 2);
    EXPECT_EQ(GetProfileInt("SETTINGS", "BAUDRATE", -1), 230400);
    EXPECT_EQ(app.port, 0);
    EXPECT_EQ(app.baudRate, 115200u);
}

TEST_F(ApplyCommandLineTest, ImpexKeepsTheFullRangeAndReadsTheEraseChoice) {
    WriteProfileInt("SETTINGS", "ERASE_FLASH", 0);
    Start({"-IMPEX", "-COM4", "-230400"});
    EXPECT_EQ(app.port, 3);
    EXPECT_EQ(app.baudRate, 230400u);
    EXPECT_EQ(app.eraseFlash, 0);
    EXPECT_EQ(app.impexMode, 1);
}

// Outside IMPEX a stored ERASE_FLASH of 0 is not read, so the default of 1 holds.
TEST_F(ApplyCommandLineTest, StoredEraseChoiceCountsOnlyInImpexMode) {
    WriteProfileInt("SETTINGS", "ERASE_FLASH", 0);
    Start({});
    EXPECT_EQ(app.eraseFlash, 1);
}

// The second Start on the same app, with IMPEX, reads EXACT_SKIP, while verifyMethod stays Quick.
TEST_F(ApplyCommandLineTest, StoredReadBackChoiceCountsOnlyInImpexMode) {
    WriteProfileInt("SETTINGS", "EXACT_SKIP", 1);
    Start({});
    EXPECT_EQ(app.skipMethod, CompareMethod::Quick);
    Start({"-IMPEX"});
    EXPECT_EQ(app.skipMethod, CompareMethod::Exact);
    EXPECT_EQ(app.verifyMethod, CompareMethod::Quick);
}

// The default 7 coming back shows that NOERASE never writes ERASE_FLASH.
TEST_F(ApplyCommandLineTest, NoEraseActsOnThisRunOnly) {
    Start({"-NOERASE"});
    EXPECT_EQ(app.eraseFlash, 0);
    EXPECT_EQ(GetProfileInt("SETTINGS", "ERASE_FLASH", 7), 7);
}

// COM2 and 38400 are within the normal range, so the limit leaves them alone.
TEST_F(ApplyCommandLineTest, StoredSettingsAreTakenUp) {
    WriteProfileInt("SETTINGS", "DEVICE", 1);
    WriteProfileInt("SETTINGS", "BAUDRATE", 38400);
    Start({});
    EXPECT_EQ(app.port, 1);
    EXPECT_EQ(app.baudRate, 38400u);
}

TEST_F(ApplyCommandLineTest, BatchDownloadTakesFileAndDefaultComponents) {
    Start({"-DOWNLOAD", "/srv/images/x.img"});
    EXPECT_TRUE(app.IsBatchMode());
    EXPECT_EQ(app.batchCommand, 32771u);
    EXPECT_EQ(app.batchComponents, 0x20000101u);
    EXPECT_EQ(app.batchFile, "/srv/images/x.img");
}

TEST_F(ApplyCommandLineTest, BatchComponentsFromKeyword) {
    Start({"-UPLOAD", "-HWT", "y.img"});
    EXPECT_EQ(app.batchCommand, 32772u);
    EXPECT_EQ(app.batchComponents, 0xC0u);
}

// The file comes before the command, so it is dropped, and a command without a file is no batch.
TEST_F(ApplyCommandLineTest, CommandWithoutFileStaysInteractive) {
    Start({"x.img", "-DOWNLOAD"});
    EXPECT_FALSE(app.IsBatchMode());
    EXPECT_TRUE(app.batchFile.empty());
}

// Identify needs no file to become a batch command.
TEST_F(ApplyCommandLineTest, IdentifyIsABatchCommandWithoutAFile) {
    Start({"-IMPEX", "-IDENTIFY"});
    EXPECT_TRUE(app.IsBatchMode());
    EXPECT_EQ(app.batchCommand, 32791u);
    EXPECT_TRUE(app.batchFile.empty());
    // A verify needs its document like any other command.
    Start({"-IMPEX", "-VERIFY"});
    EXPECT_FALSE(app.IsBatchMode());
}

// The mapping is written under [PORTS] as COM3. An unmapped port falls back to its /dev/ttyS path,
// as index 1 gives /dev/ttyS1.
TEST_F(ApplyCommandLineTest, PortMappingIsStoredUnderPorts) {
    Start({"-IMPEX", "-COM3=/dev/ttyUSB0"});
    EXPECT_EQ(GetProfileString("PORTS", "COM3", ""), "/dev/ttyUSB0");
    EXPECT_EQ(PortDevicePath(2), "/dev/ttyUSB0");
    EXPECT_EQ(PortDevicePath(1), "/dev/ttyS1");
    EXPECT_EQ(GetProfileInt("SETTINGS", "DEVICE", -1), 2);
    EXPECT_EQ(app.port, 2);
}

TEST(Version, ReadsAsTheAboutBox) { EXPECT_EQ(VersionText(), "V 6.0   Build 0.8"); }

}  // namespace
}  // namespace tarnwick
