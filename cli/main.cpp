// tarnwick-cli: the console front end. The same keywords and batch commands as
// the desktop program, without a window: log lines on stdout, message boxes as
// lines on stderr.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/log_file.h"
#include "app/message_format.h"
#include "app/settings.h"
#include "app/start_request.h"
#include "app/string_table.h"
#include "app/tarnwick_app.h"
#include "cli/commands.h"
#include "cli/console_log.h"
#include "cli/console_prompter.h"
#include "cli/list_ports_command.h"
#include "cli/station_command.h"
#include "cli/transfer_command.h"
#include "link/rfc2217_address.h"
#include "ports/kept_log.h"
#include "link/tls_options.h"

namespace {

using namespace tarnwick;

constexpr const char* kProgram = "tarnwick-cli";

void Say(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

// The console's own texts, in the user's language like every other line.
constexpr unsigned kTextHelp = 11500;
constexpr unsigned kTextShortUsage = 11501;
constexpr unsigned kTextUnknownOption = 11502;
constexpr unsigned kTextNeedsValue = 11503;
constexpr unsigned kTextNotATextNumber = 11504;
constexpr unsigned kTextNoSuchText = 11505;
constexpr unsigned kTextRecordNeedsFile = 11506;
constexpr unsigned kTextOtherCopy = 11507;
constexpr unsigned kTextNoInstanceLock = 11508;
constexpr unsigned kTextUnknownKeyword = 11509;
constexpr unsigned kTextNeedsImpex = 11510;
constexpr unsigned kTextIdentifyNoFile = 11511;
constexpr unsigned kTextStrayArgument = 11512;
constexpr unsigned kTextNeedsFile = 11513;
constexpr unsigned kTextJsonAlone = 11514;
constexpr unsigned kTextNoSettingsFolder = 11515;
constexpr unsigned kTextNoBatchCommand = 11516;
constexpr unsigned kTextNotAvailable = 11517;
constexpr unsigned kTextLogNotWritable = 11534;
constexpr unsigned kTextBadTlsPin = 11537;
constexpr unsigned kTextExactGoesWith = 11538;
constexpr unsigned kTextExactNeedsNoErase = 11539;

void SayText(unsigned id, std::initializer_list<FormatArg> args = {}) {
    Say(FormatText(Text(id), args));
}

}  // namespace

int main(int argc, char** argv) {
    CTarnwickApp& app = TheApp();
    // The language first: help and usage errors are read by the same person
    // as the log.
    app.LocateProgram();
    app.LoadUserLanguage();
    switch (ClassifyStart(std::vector<std::string>(argv + 1, argv + argc), true)) {
    case StartRequest::Run: break;
    case StartRequest::ShortUsage: std::fputs(Text(kTextShortUsage).c_str(), stderr); return kExitUsage;
    case StartRequest::Help: std::fputs(Text(kTextHelp).c_str(), stdout); return kExitSuccess;
    case StartRequest::Version: std::printf("%s %s\n", kProgram, VersionText().c_str()); return kExitSuccess;
    }

    bool quiet = false;
    bool json = false;
    bool exact = false;
    std::string logPath;
    StationOptions station;
    TlsOverrides tls;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            args.push_back(arg);
            continue;
        }
        // Never a keyword: keywords have a single sign.
        const ConsoleOption* option = FindConsoleOption(arg);
        if (option == nullptr) {
            SayText(kTextUnknownOption, {arg});
            return kExitUsage;
        }
        std::string value;
        if (option->takesValue) {
            if (i + 1 >= argc) {
                SayText(kTextNeedsValue, {arg});
                return kExitUsage;
            }
            value = argv[++i];
        }
        if (arg == "--help") {
            std::fputs(Text(kTextHelp).c_str(), stdout);
            return kExitSuccess;
        }
        if (arg == "--version") {
            std::printf("%s %s\n", kProgram, VersionText().c_str());
            return kExitSuccess;
        }
        if (arg == "--text") {
            // Shows which language file the user's locale selects, and what it holds.
            char* end = nullptr;
            const unsigned long id = std::strtoul(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || id > 0xFFFF) {
                SayText(kTextNotATextNumber, {value});
                return kExitUsage;
            }
            const auto text = LoadString(static_cast<unsigned>(id));
            if (!text) {
                SayText(kTextNoSuchText, {std::to_string(id)});
                return kExitFailed;
            }
            std::printf("%s\n", text->c_str());
            return kExitSuccess;
        }
        if (arg == "--list-ports") return RunListPorts();
        if (arg == "--quiet") quiet = true;
        if (arg == "--json") json = true;
        if (arg == "--exact") exact = true;
        if (arg == "--continuous") station.continuous = true;
        if (arg == "--log") {
            if (value.empty()) {
                SayText(kTextNeedsValue, {arg});
                return kExitUsage;
            }
            logPath = value;
        }
        if (arg == "--record") {
            if (value.empty()) {
                SayText(kTextRecordNeedsFile);
                return kExitUsage;
            }
            station.recordPath = value;
        }
        if (arg == "--tls-ca") tls.caFile = value;
        if (arg == "--tls-cert") tls.certFile = value;
        if (arg == "--tls-key") tls.keyFile = value;
        if (arg == "--tls-pin") {
            if (!value.empty() && !ParseTlsPin(value)) {
                SayText(kTextBadTlsPin, {value});
                return kExitUsage;
            }
            tls.pin = value;
        }
        if (arg == "--station") {
            std::string problem;
            if (!ParseStationPorts(value, station.ports, problem)) {
                Say(problem);
                return kExitUsage;
            }
            station.station = true;
        }
    }

    SetTlsOverrides(tls);

    // A second copy ends before it reads its command line: it must not store
    // settings behind the running copy's back.
    switch (app.AcquireInstance()) {
    case InstanceLock::Result::Acquired: break;
    case InstanceLock::Result::HeldByOther:
        SayText(kTextOtherCopy);
        return kExitOtherCopy;
    case InstanceLock::Result::Unavailable:
        SayText(kTextNoInstanceLock, {app.instanceMutex.Problem()});
        break;
    }

    CTarnwickCommandLineInfo info;
    ParseCommandLine(info, args);
    const bool takesNoFile = CommandTakesNoFile(info.command);
    // A typo must never pass for success: nothing is stored or run.
    if (!info.unknownKeyword.empty()) {
        SayText(kTextUnknownKeyword, {info.unknownKeyword});
        return kExitUsage;
    }
    if (info.commandKeywordSeen && info.command == -1) {
        SayText(kTextNeedsImpex);
        return kExitUsage;
    }
    if (takesNoFile && !info.fileName.empty()) {
        SayText(kTextIdentifyNoFile);
        return kExitUsage;
    }
    if (!info.strayArgument.empty()) {
        SayText(kTextStrayArgument, {info.strayArgument});
        return kExitUsage;
    }
    if (info.commandKeywordSeen && info.fileName.empty() && !takesNoFile) {
        SayText(kTextNeedsFile);
        return kExitUsage;
    }
    if (json && info.command != static_cast<std::int32_t>(kCommandIdentify) && !station.station) {
        SayText(kTextJsonAlone);
        return kExitUsage;
    }

    if (exact) {
        // An --exact that changes nothing must not look as if it had been
        // obeyed: only a verify and a download that leaves images out compare.
        const bool verify = info.command == static_cast<std::int32_t>(kCommandVerify);
        const bool download = info.command == static_cast<std::int32_t>(kCommandDownload);
        const bool keepsSectors =
            info.erase == 0 || (info.impex != 0 && GetProfileInt("SETTINGS", "ERASE_FLASH", 1) == 0);
        if (!verify && !download) {
            SayText(kTextExactGoesWith);
            return kExitUsage;
        }
        if (download && !keepsSectors) {
            SayText(kTextExactNeedsNoErase);
            return kExitUsage;
        }
    }

    // A device server's address that cannot be one is refused before it is
    // stored, like any other misspelt argument.
    for (std::size_t i = 0; i < info.portPaths.size(); ++i) {
        const std::string device = info.portPaths[i].value_or(std::string());
        std::string why;
        if (IsRemotePortName(device) && !ParseRemotePortName(device, &why)) {
            Say("-COM" + std::to_string(i + 1) + "=" + device + ": " + why + " (see --help)");
            return kExitUsage;
        }
    }

    std::string problem;
    if (!EnsureSettingsFolder(&problem))
        SayText(kTextNoSettingsFolder, {problem});

    app.StartWithoutWindow(info);
    if (exact) {
        app.verifyMethod = CompareMethod::Exact;
        app.skipMethod = CompareMethod::Exact;
    }

    if (!app.IsBatchMode()) {
        SayText(kTextNoBatchCommand);
        return kExitSuccess;
    }

    const CliCommand* command = FindCliCommand(app.batchCommand);
    // The log a script asked to keep: refused before anything runs when it
    // cannot be written, so that no job runs without the record it wanted.
    LogFile logFile;
    if (!logPath.empty()) {
        std::string why;
        if (!logFile.Open(logPath, &why)) {
            SayText(kTextLogNotWritable, {logPath, why});
            return kExitFailed;
        }
        std::string name = kProgram;
        for (const std::string& arg : args) name += " " + arg;
        logFile.BeginJob(name);
    }

    if (station.station || station.continuous || !station.recordPath.empty()) {
        ConsoleLog shown(json ? stderr : stdout);
        KeptLog log(shown, logFile);
        ConsolePrompter prompter;
        CliContext context{app, log, prompter, quiet, json};
        return RunStationCommand(context, station);
    }

    if (!command || !command->run) {
        SayText(kTextNotAvailable, {std::string(command ? command->keyword : "?")});
        return kExitFailed;
    }
    // With --json, stdout holds the JSON object alone; the log goes beside
    // the messages.
    ConsoleLog shown(json ? stderr : stdout);
    ConsolePrompter prompter;
    if (json || StdoutIsStderr()) shown.SkipEchoOf(&prompter);
    KeptLog log(shown, logFile);
    CliContext context{app, log, prompter, quiet, json};
    return command->run(context);
}
