/*
 * Holds the program's single application object and its start-up steps. The object locates the
 * executable, derives the INI and language file paths from its folder, takes the port, baud rate
 * and related values from the settings, and then lays the command line over them. Options given on
 * the command line are also written back to the settings. StartWithoutWindow runs these steps in
 * the order they depend on.
 */
#include "app/tarnwick_app.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "app/ini_file.h"
#include "app/path_value.h"
#include "app/settings.h"
#include "app/string_table.h"

namespace tarnwick {
namespace {

constexpr std::size_t kIniBufferSize = 100;
constexpr const char* kIniName = "tarnwick";

}  // namespace

std::string VersionText() {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d.%d   Build %d.%d", 6, 0, 0, 8);
    return std::string("V ") + buffer;
}

// A function-local static, built on the first call and shared by every caller.
CTarnwickApp& TheApp() {
    static CTarnwickApp app;
    return app;
}

std::string RunningProgramPath() {
    // Resolving the /proc/self/exe link gives the absolute path of the running executable. On
    // failure the result is empty. The buffer that realpath allocates is freed after copying.
    char* resolved = ::realpath("/proc/self/exe", nullptr);
    if (!resolved) return {};
    std::string path(resolved);
    std::free(resolved);
    return path;
}

InstanceLock::Result CTarnwickApp::AcquireInstance(const std::string& lockPath) {
    return instanceMutex.Acquire(lockPath);
}

void CTarnwickApp::LocateProgram(const std::string& programFile) {
    // An empty argument means the running executable is used.
    programPath_ = programFile.empty() ? RunningProgramPath() : programFile;
    PathValue program(programPath_);
    programFolder_ = program.FolderPart();
    // Both front ends read the same INI file, named after the product rather
    // than after whichever executable runs.
    PathValue ini(programFolder_ + kIniName);
    ini.SetExtension(".INI");
    iniPath = ini.full;
}

std::string CTarnwickApp::LanguageLibraryPath(const EnvLookup& env) const {
    return programFolder_ + LanguageFileName(LanguageNumber(UserDefaultUILanguage(env)));
}

bool CTarnwickApp::LoadLanguageLibrary(const std::string& path) {
    if (!LoadLanguageFile(path)) return false;
    languageLibrary = true;
    return true;
}

bool CTarnwickApp::LoadUserLanguage(const EnvLookup& env) {
    return LoadLanguageLibrary(LanguageLibraryPath(env));
}

void CTarnwickApp::TakeUpSettings() {
    // The port keeps only its low 16 bits. Both values are read again on every call.
    port = static_cast<std::uint16_t>(GetProfileInt("SETTINGS", "DEVICE", 0) & 0xFFFF);
    baudRate = static_cast<std::uint32_t>(GetProfileInt("SETTINGS", "BAUDRATE", 115200));
    // Resets the batch state, so no batch runs unless ApplyCommandLine sets one. For that reason
    // this must run before ApplyCommandLine.
    batchComponents = 0xFFFFFFFF;
    batchCommand = kNoBatchCommand;
}

int CTarnwickApp::ApplyCommandLine(const CTarnwickCommandLineInfo& info) {
    // The device behind a port is remembered like the port itself.
    for (std::size_t i = 0; i < info.portPaths.size(); ++i)
        if (info.portPaths[i]) WriteProfileString("PORTS", "COM" + std::to_string(i + 1), *info.portPaths[i]);
    // -1 marks an option that was not given. Such options leave the stored settings unchanged.
    if (info.port != -1) {
        port = static_cast<std::uint16_t>(info.port & 0xFFFF);
        WriteProfileInt("SETTINGS", "DEVICE", port);
    }
    if (info.baudRate != -1) {
        baudRate = static_cast<std::uint32_t>(info.baudRate);
        WriteProfileInt("SETTINGS", "BAUDRATE", info.baudRate);
    }
    // A command is taken only with a file name, or when the command needs none. Otherwise
    // batchCommand keeps the value from TakeUpSettings.
    if (info.command != -1 && (!info.fileName.empty() || CommandTakesNoFile(info.command))) {
        batchCommand = static_cast<std::uint32_t>(info.command);
        batchComponents = info.components != -1 ? static_cast<std::uint32_t>(info.components)
                                                : kComponentsAll;
        batchComponentsGiven = info.components != -1;
        batchFile = info.fileName;
        batchExportFile = info.exportFile;
        batchVariant = info.variantKey;
    }
    impexMode = info.impex;
    if (impexMode) eraseFlash = GetProfileInt("SETTINGS", "ERASE_FLASH", 1);
    if (impexMode && GetProfileInt("SETTINGS", "EXACT_SKIP", 0) != 0) skipMethod = CompareMethod::Exact;
    // An explicit erase value of 0 overrides the ERASE_FLASH setting loaded just before.
    if (info.erase == 0) eraseFlash = 0;
    return 1;
}

void CTarnwickApp::LimitToNormalInterface() {
    // Outside impex mode, a port above 1 falls back to 0, and a baud rate above 115200, such as
    // 230400, is capped at 115200.
    if (port > 1) port = 0;
    if (baudRate > 115200u) baudRate = 115200;
}

void CTarnwickApp::StartWithoutWindow(const CTarnwickCommandLineInfo& info, const EnvLookup& env) {
    LocateProgram();
    LoadUserLanguage(env);
    TakeUpSettings();
    ApplyCommandLine(info);
    if (!impexMode) LimitToNormalInterface();
}

std::string CTarnwickApp::OpenDialogFolder() const {
    PathValue folder(programFolder_);
    folder.TrimTrailingBackslash();
    // An installed program's folder holds programs, not documents; root
    // may write there, but a document saved there would be lost to the next
    // package upgrade.
    const bool systemFolder = folder.full == "/usr" || folder.full.rfind("/usr/", 0) == 0 ||
                              folder.full == "/opt" || folder.full.rfind("/opt/", 0) == 0;
    // The folder must allow writing and searching, or the home folder is used.
    if (!folder.full.empty() && !systemFolder && ::access(folder.full.c_str(), W_OK | X_OK) == 0)
        return folder.full;
    return HomeFolder();
}

std::string CTarnwickApp::ReadIniString(const std::string& section, const std::string& key,
                                        const std::string& defaultValue) const {
    return ReadPrivateProfileString(iniPath, section, key, defaultValue, kIniBufferSize);
}

std::uint32_t CTarnwickApp::ReadIniHex(const std::string& section, const std::string& key,
                                       std::uint32_t defaultValue) const {
    char text[16];
    // The default is passed in as text of the form "0x%08x", so 255 becomes "0x000000ff".
    std::snprintf(text, sizeof text, "0x%08x", defaultValue);
    return ScanIniHex(ReadIniString(section, key, text), defaultValue);
}

}  // namespace tarnwick
