/*
 * Parses the program's arguments into the fields of CTarnwickCommandLineInfo. ParseCommandLine
 * decides from each argument's leading sign whether it is a keyword and passes it to the virtual
 * ParseParam, which upper-cases it and matches it against the keyword table and the COMn=,
 * VARIANT= and EXPORTCE= forms. Fields keep the value of the last keyword that set them, and the
 * extended commands only take effect after IMPEX, so the order of arguments matters.
 * CWindowCommandLineInfo narrows KnowsKeyword to the window's commands and collects console
 * keywords in consoleOnly instead of parsing them.
 */
#include "app/command_line.h"

#include <cstring>

namespace tarnwick {
namespace {

// Only ASCII a to z are raised, so keyword matching ignores case for ASCII letters only; every
// other byte is copied unchanged.
std::string Upper(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// "COMn=PATH" with n = 1 … 4 and a path that is not empty: the port index.
std::optional<int> PortMapping(const std::string& upper) {
    // The size test of more than 5 leaves at least one path character after "COMn=":
    // "COM2=/dev/ttyS1" gives 1, while "COM5=x" and "COM2=" give nothing.
    if (upper.size() > 5 && upper.compare(0, 3, "COM") == 0 && upper[3] >= '1' &&
        upper[3] <= '4' && upper[4] == '=')
        return upper[3] - '1';
    return std::nullopt;
}

// One table row: the upper-case keyword, the field of the command line info it sets, and the value
// written there (for Port the port index).
struct Keyword {
    const char* text;
    enum class Field { Command, Components, Port, Baud, Impex, NoErase } field;
    std::int32_t value;
};

// The first matching row applies.
constexpr Keyword kKeywords[] = {
    {"UPLOAD", Keyword::Field::Command, static_cast<std::int32_t>(kCommandUpload)},
    {"DOWNLOAD", Keyword::Field::Command, static_cast<std::int32_t>(kCommandDownload)},
    {"IMPORT", Keyword::Field::Command, static_cast<std::int32_t>(kCommandImport)},
    {"INFO", Keyword::Field::Command, static_cast<std::int32_t>(kCommandInfo)},
    {"IDENTIFY", Keyword::Field::Command, static_cast<std::int32_t>(kCommandIdentify)},
    {"VERIFY", Keyword::Field::Command, static_cast<std::int32_t>(kCommandVerify)},
    {"CE", Keyword::Field::Components, static_cast<std::int32_t>(kComponentsCe)},
    {"ALL", Keyword::Field::Components, static_cast<std::int32_t>(kComponentsAll)},
    {"HWT", Keyword::Field::Components, static_cast<std::int32_t>(kComponentsHwt)},
    {"COM1", Keyword::Field::Port, 0},
    {"COM2", Keyword::Field::Port, 1},
    {"COM3", Keyword::Field::Port, 2},
    {"COM4", Keyword::Field::Port, 3},
    {"19200", Keyword::Field::Baud, 19200},
    {"38400", Keyword::Field::Baud, 38400},
    {"57600", Keyword::Field::Baud, 57600},
    {"115200", Keyword::Field::Baud, 115200},
    {"230400", Keyword::Field::Baud, 230400},
    {"IMPEX", Keyword::Field::Impex, 1},
    {"NOERASE", Keyword::Field::NoErase, 0},
};

// Compares the whole argument, so "COM1=PATH" never matches the "COM1" row and is left to
// PortMapping.
const Keyword* FindKeyword(const std::string& upper) {
    for (const auto& k : kKeywords)
        if (upper == k.text) return &k;
    return nullptr;
}

// "VARIANT=KEY" with a key that is not empty.
bool IsVariantKeyword(const std::string& upper) {
    // The size test requires at least one key character after the 8-character prefix.
    return upper.size() > 8 && upper.compare(0, 8, "VARIANT=") == 0;
}

// "EXPORTCE=OUT" with a file name that is not empty.
bool IsExportKeyword(const std::string& upper) {
    return upper.size() > 9 && upper.compare(0, 9, "EXPORTCE=") == 0;
}

// The commands that ParseParam ignores unless IMPEX came before them.
bool IsExtendedCommand(std::int32_t command) {
    return command == static_cast<std::int32_t>(kCommandImport) ||
           command == static_cast<std::int32_t>(kCommandIdentify) ||
           command == static_cast<std::int32_t>(kCommandVerify);
}

// The batch commands the desktop program has menu entries for.
bool IsWindowCommand(std::int32_t command) {
    // Command keywords the window's KnowsKeyword accepts; INFO, IDENTIFY and VERIFY are left out.
    return command == static_cast<std::int32_t>(kCommandDownload) ||
           command == static_cast<std::int32_t>(kCommandUpload) ||
           command == static_cast<std::int32_t>(kCommandImport);
}

// The keywords of the console's own commands and choices (INFO, TOFILE,
// VARIANT=, …): unknown to the desktop program.
constexpr const char* kConsoleKeywords[] = {"INFO", "IDENTIFY", "VERIFY", "TOFILE"};

// Names include both dashes and are matched case-sensitively; takesValue tells a caller to consume
// the next argument as the value.
constexpr ConsoleOption kConsoleOptions[] = {
    {"--help", false},       {"--version", false}, {"--quiet", false},
    {"--json", false},       {"--list-ports", false}, {"--text", true},
    {"--station", true},     {"--continuous", false}, {"--record", true},
    {"--log", true},
    {"--tls-ca", true},      {"--tls-pin", true},  {"--tls-cert", true},
    {"--tls-key", true},
    {"--exact", false},
};

}  // namespace

// Linear exact match on the whole argument, dashes included; nullptr when nothing matches.
const ConsoleOption* FindConsoleOption(const std::string& arg) {
    for (const auto& option : kConsoleOptions)
        if (arg == option.name) return &option;
    return nullptr;
}

bool IsConsoleOnlyKeyword(const std::string& text) {
    const std::string upper = Upper(text);
    for (const char* keyword : kConsoleKeywords)
        if (upper == keyword) return true;
    return IsExportKeyword(upper) || IsVariantKeyword(upper);
}

// Reverse lookup through the Components rows: 0x000000C0 gives "HWT", while a mask no row holds,
// such as 0xFFFFFFFF, gives an empty string.
std::string ComponentKeyword(std::uint32_t mask) {
    for (const Keyword& k : kKeywords)
        if (k.field == Keyword::Field::Components && static_cast<std::uint32_t>(k.value) == mask) return k.text;
    return {};
}

bool CommandTakesNoFile(std::int64_t command) { return command == kCommandIdentify; }

// Accepts every form the base ParseParam acts on, so for the console class a "/" argument is a
// keyword exactly when ParseParam would use it.
bool IsCommandLineKeyword(const std::string& text) {
    const std::string upper = Upper(text);
    return FindKeyword(upper) != nullptr || PortMapping(upper).has_value() ||
           IsExportKeyword(upper) || IsVariantKeyword(upper) || upper == "TOFILE";
}

void CTarnwickCommandLineInfo::ParseParam(const std::string& text, bool isKeyword, bool /*isLast*/) {
    if (!isKeyword) {
        if (command != -1 && fileName.empty()) fileName = text;
        else if (strayArgument.empty()) strayArgument = text;
        return;
    }
    const std::string upper = Upper(text);
    // A keyword that repeats overwrites its field: "-COM1 -COM3" leaves port at 2.
    if (const Keyword* k = FindKeyword(upper)) {
        switch (k->field) {
        case Keyword::Field::Command:
            commandKeywordSeen = true;
            // IMPORT, IDENTIFY and VERIFY belong to the extended command set:
            // without IMPEX before them, they are not commands at all.
            if (IsExtendedCommand(k->value) && impex == 0) return;
            // "-IMPORT -IMPEX" leaves command at -1, because impex was still 0 when IMPORT
            // arrived; "-IMPEX -IMPORT" sets it.
            command = k->value;
            return;
        case Keyword::Field::Components: components = k->value; return;
        case Keyword::Field::Port: port = k->value; return;
        case Keyword::Field::Baud: baudRate = k->value; return;
        case Keyword::Field::Impex: impex = 1; return;
        case Keyword::Field::NoErase: erase = 0; return;
        }
        return;
    }
    if (upper == "TOFILE") {
        commandKeywordSeen = true;
        // Like IMPORT, a command of the extended set only.
        if (impex == 0) return;
        command = static_cast<std::int32_t>(kCommandTransferToFile);
        return;
    }
    // Needs neither IMPEX nor a command and does not set commandKeywordSeen.
    if (IsVariantKeyword(upper)) {
        variantKey = text.substr(8);  // the key as it was typed
        return;
    }
    if (IsExportKeyword(upper)) {
        commandKeywordSeen = true;
        // Like IMPORT, a command of the extended set only.
        if (impex == 0) return;
        command = static_cast<std::int32_t>(kCommandExportCe);
        exportFile = text.substr(9);  // the name keeps its case
        return;
    }
    // Sets both the remembered path and the chosen port: "-com2=/dev/ttyS1" gives portPaths[1] =
    // "/dev/ttyS1" and port 1.
    if (const auto index = PortMapping(upper)) {
        // The path keeps its case: only the keyword part was compared in capitals.
        portPaths[static_cast<std::size_t>(*index)] = text.substr(5);
        port = *index;
        return;
    }
    // A "/" argument is a keyword only when it is known; so this one came
    // with a "-".
    if (unknownKeyword.empty()) unknownKeyword = "-" + text;
}

bool CTarnwickCommandLineInfo::KnowsKeyword(const std::string& text) const {
    return IsCommandLineKeyword(text);
}

// Every non-command table keyword and COMn=PATH are known; a command keyword only when the window
// has it, so INFO, TOFILE, EXPORTCE= and VARIANT= count as unknown here.
bool CWindowCommandLineInfo::KnowsKeyword(const std::string& text) const {
    const std::string upper = Upper(text);
    if (const Keyword* k = FindKeyword(upper))
        return k->field != Keyword::Field::Command || IsWindowCommand(k->value);
    return PortMapping(upper).has_value();
}

// An unknown keyword never reaches the base parser, so it sets neither a field nor unknownKeyword.
// A console keyword or option is recorded with a dash; any other is dropped. "--json" arrives as
// "-json" and "-" + text rebuilds "--json" for the option lookup.
void CWindowCommandLineInfo::ParseParam(const std::string& text, bool isKeyword, bool isLast) {
    if (isKeyword && !KnowsKeyword(text)) {
        if (IsConsoleOnlyKeyword(text) || FindConsoleOption("-" + text) != nullptr)
            consoleOnly.push_back("-" + text);
        return;
    }
    CTarnwickCommandLineInfo::ParseParam(text, isKeyword, isLast);
}

// A "-" argument is always a keyword. A "/" argument is one only if info knows it, so "/upload" is
// a keyword and "/home/u/x.img" is plain. An empty argument is passed on as plain.
void ParseCommandLine(CTarnwickCommandLineInfo& info, const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool last = i + 1 == args.size();
        if (!arg.empty() && arg[0] == '-') {
            info.ParseParam(arg.substr(1), true, last);
        } else if (!arg.empty() && arg[0] == '/' && info.KnowsKeyword(arg.substr(1))) {
            info.ParseParam(arg.substr(1), true, last);
        } else {
            info.ParseParam(arg, false, last);
        }
    }
}

}  // namespace tarnwick
