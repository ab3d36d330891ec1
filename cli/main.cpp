// tarnwick-cli: the console front end. The same keywords and batch commands as
// the desktop program, without a window: log lines on stdout, message boxes as
// lines on stderr.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/settings.h"
#include "app/string_table.h"
#include "app/tarnwick_app.h"
#include "cli/commands.h"
#include "cli/console_log.h"
#include "cli/console_prompter.h"
#include "cli/list_ports_command.h"
#include "cli/station_command.h"
#include "cli/transfer_command.h"
#include "link/rfc2217_address.h"

namespace {

using namespace tarnwick;

constexpr const char* kProgram = "tarnwick-cli";

void Say(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

void PrintHelp() {
    std::printf(
        "Usage: %s [OPTIONS] [KEYWORDS] [FILE]\n"
        "\n"
        "Service kit for the operating-system images of operator panels, without a window.\n"
        "Keywords begin with \"-\" or \"/\" and may be written in any case; the last one given\n"
        "for a setting wins. The file name must follow the batch command.\n"
        "\n"
        "Batch commands:\n"
        "  -DOWNLOAD FILE        write the image document FILE into the panel\n"
        "  -UPLOAD FILE          read the panel's images into the document FILE\n"
        "  -IMPEX -IMPORT FILE   import the Windows CE image FILE into FILE.img\n"
        "  -IMPEX -EXPORTCE=OUT FILE\n"
        "                        write the Windows CE image of the document FILE into OUT\n"
        "  -INFO FILE            print the versions and the parts of the image document FILE\n"
        "  -IMPEX -TOFILE FILE   write what a download of FILE would put into the flash into\n"
        "                        FILE with the extension .exp, for a variant of the panel type\n"
        "  -VARIANT=KEY          the variant of -TOFILE (a key of the program INI tarnwick.INI),\n"
        "                        needed when it offers several\n"
        "  -IMPEX -IDENTIFY      connect to the panel and print its type, bootloader, flash\n"
        "                        and sector layout, image area and the images it holds\n"
        "  -IMPEX -VERIFY FILE   compare the panel with the images of the document FILE, where\n"
        "                        a download would put them; one line per image (same, differs\n"
        "                        from an address, not on the panel)\n"
        "\n"
        "Identify and verify only read: they write and erase nothing, and the document file\n"
        "stays as it is. The verify is quick unless --exact is given: it reads each image's\n"
        "64-byte header back and compares it byte for byte, but compares the data (and the\n"
        "configuration data, which has no header) only by the panel's 16-bit checksum of\n"
        "every piece of 64 KiB. A random change slips through about once in 65,536 changed\n"
        "pieces, and some deliberate changes (in the checksum's own shape) always do. With\n"
        "--exact every byte is read back and compared, which takes about as long as an upload;\n"
        "a difference is named by its first differing byte.\n"
        "A download with -NOERASE (or with \"erase the whole flash\" off in -IMPEX mode) first\n"
        "asks the same way and leaves out the images the panel holds already; with --exact\n"
        "(or \"read back before leaving out\" on in -IMPEX mode) it reads each one back first\n"
        "and writes every image that differs in any byte.\n"
        "\n"
        "Components of a download, upload or verify (default: -ALL):\n"
        "  -CE                   the Windows CE image\n"
        "  -ALL                  the Windows CE image and the panel's configuration data\n"
        "  -HWT                  the image pair 0x40/0x80\n"
        "\n"
        "Interface (stored for later runs):\n"
        "  -COM1 ... -COM4       serial port (COM1 and COM2 only, unless -IMPEX is given)\n"
        "  -COMn=DEVICE          the device behind port n (for example -COM3=/dev/ttyUSB0);\n"
        "                        also selects that port. A port of a serial device server\n"
        "                        is named rfc2217://HOST:PORT (host name, IPv4 or [IPv6])\n"
        "  -19200 -38400 -57600 -115200 -230400\n"
        "                        baud rate (at most 115200, unless -IMPEX is given)\n"
        "\n"
        "For this run only:\n"
        "  -IMPEX                the extended command set and interface choices\n"
        "  -NOERASE              erase only the flash sectors the download writes\n"
        "\n"
        "Options:\n"
        "  --quiet               no progress display\n"
        "  --exact               with -IMPEX -VERIFY or -DOWNLOAD -NOERASE: compare by reading\n"
        "                        every byte back instead of by the panel's checksums\n"
        "  --json                with -IDENTIFY: the panel information as one JSON object on\n"
        "                        stdout (the log goes to stderr)\n"
        "  --station PORT,PORT,...\n"
        "                        with -DOWNLOAD, -IMPEX -VERIFY or -IMPEX -IDENTIFY: run it on\n"
        "                        every port at once (COM1 ... COM4, a device path or a URL);\n"
        "                        one live line per port, a table at the end (--json: as JSON)\n"
        "  --continuous          with --station: each port starts over after its panel and waits\n"
        "                        for the next one to boot; Ctrl+C lets running panels finish,\n"
        "                        a second Ctrl+C cancels them\n"
        "  --record FILE         append one JSON line per panel to FILE (when, where, which\n"
        "                        panel, which document with its SHA-256, how it ended)\n"
        "  --list-ports          the serial devices present (stable name, driver, USB id and\n"
        "                        serial number) and where COM1 ... COM4 lead\n"
        "  --text ID             print the program's text number ID in the user's language\n"
        "  --help                this text\n"
        "  --version             the program's version\n"
        "\n"
        "Without a batch command the interface keywords are stored and nothing else runs.\n"
        "A download or upload asks to boot the panel and waits for it; Ctrl+C while it waits\n"
        "or while data moves cancels the transfer (a second Ctrl+C ends the program at once).\n"
        "Exit status: 0 success (a verify: the panel holds the document), 1 the command failed,\n"
        "2 bad usage, 3 another copy is running, 4 a verify found the panel different.\n",
        kProgram);
}

}  // namespace

int main(int argc, char** argv) {
    bool quiet = false;
    bool json = false;
    bool exact = false;
    StationOptions station;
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
            Say("unknown option " + arg + " (see --help)");
            return kExitUsage;
        }
        std::string value;
        if (option->takesValue) {
            if (i + 1 >= argc) {
                Say(arg + " needs a value (see --help)");
                return kExitUsage;
            }
            value = argv[++i];
        }
        if (arg == "--help") {
            PrintHelp();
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
                Say("not a text number: " + value);
                return kExitUsage;
            }
            CTarnwickApp& app = TheApp();
            app.LocateProgram();
            app.LoadUserLanguage();
            const auto text = LoadString(static_cast<unsigned>(id));
            if (!text) {
                Say("no text number " + std::to_string(id));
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
        if (arg == "--record") {
            if (value.empty()) {
                Say("--record needs a file name (see --help)");
                return kExitUsage;
            }
            station.recordPath = value;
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

    CTarnwickApp& app = TheApp();
    // A second copy ends before it reads its command line: it must not store
    // settings behind the running copy's back.
    switch (app.AcquireInstance()) {
    case InstanceLock::Result::Acquired: break;
    case InstanceLock::Result::HeldByOther:
        Say("another copy of Tarnwick is running; nothing done");
        return kExitOtherCopy;
    case InstanceLock::Result::Unavailable:
        Say("cannot take the single-copy lock (" + app.instanceMutex.Problem() +
            "); going on without it");
        break;
    }

    CTarnwickCommandLineInfo info;
    ParseCommandLine(info, args);
    const bool takesNoFile = CommandTakesNoFile(info.command);
    // A typo must never pass for success: nothing is stored or run.
    if (!info.unknownKeyword.empty()) {
        Say("unknown keyword " + info.unknownKeyword + " (see --help)");
        return kExitUsage;
    }
    if (info.commandKeywordSeen && info.command == -1) {
        Say("IMPORT, EXPORTCE, TOFILE, IDENTIFY and VERIFY need -IMPEX before them (see --help)");
        return kExitUsage;
    }
    if (takesNoFile && !info.fileName.empty()) {
        Say("IDENTIFY takes no file name (see --help)");
        return kExitUsage;
    }
    if (!info.strayArgument.empty()) {
        Say("cannot place the argument " + info.strayArgument +
            ": the one file name follows its batch command (see --help)");
        return kExitUsage;
    }
    if (info.commandKeywordSeen && info.fileName.empty() && !takesNoFile) {
        Say("a batch command needs the file name right after it (see --help)");
        return kExitUsage;
    }
    if (json && info.command != static_cast<std::int32_t>(kCommandIdentify) && !station.station) {
        Say("--json goes with -IMPEX -IDENTIFY or --station only (see --help)");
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
            Say("--exact goes with -IMPEX -VERIFY or -DOWNLOAD -NOERASE (see --help)");
            return kExitUsage;
        }
        if (download && !keepsSectors) {
            Say("--exact with -DOWNLOAD needs -NOERASE: the whole flash is erased, nothing is left out (see --help)");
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
        Say("cannot create the settings folder (" + problem + "); settings are not stored");

    app.StartWithoutWindow(info);
    if (exact) {
        app.verifyMethod = CompareMethod::Exact;
        app.skipMethod = CompareMethod::Exact;
    }

    if (!app.IsBatchMode()) {
        Say("no batch command given; interface settings stored");
        return kExitSuccess;
    }

    if (station.station || station.continuous || !station.recordPath.empty()) {
        ConsoleLog log(json ? stderr : stdout);
        ConsolePrompter prompter;
        CliContext context{app, log, prompter, quiet, json};
        return RunStationCommand(context, station);
    }

    const CliCommand* command = FindCliCommand(app.batchCommand);
    if (!command || !command->run) {
        Say(std::string(command ? command->keyword : "this command") + " is not available yet");
        return kExitFailed;
    }
    // With --json, stdout holds the JSON object alone; the log goes beside
    // the messages.
    ConsoleLog log(json ? stderr : stdout);
    ConsolePrompter prompter;
    if (json || StdoutIsStderr()) log.SkipEchoOf(&prompter);
    CliContext context{app, log, prompter, quiet, json};
    return command->run(context);
}
