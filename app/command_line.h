#pragma once
// The command line of Tarnwick: keywords and one file name.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// Command ids of the batch commands (the same as their menu entries).
constexpr std::uint32_t kCommandDownload = 32771;
constexpr std::uint32_t kCommandUpload = 32772;
constexpr std::uint32_t kCommandImport = 32775;
// The export of the type-1 image (no menu offers it): -IMPEX -EXPORTCE=OUT DOC.img.
constexpr std::uint32_t kCommandExportCe = 32776;
// The console's look into a document for scripts (no menu offers it): -INFO DOC.img.
constexpr std::uint32_t kCommandInfo = 32900;
// The transfer into a file for scripts (the menu's "Export CE"): -IMPEX -TOFILE DOC.img.
constexpr std::uint32_t kCommandTransferToFile = 32790;

// The panel information and the verify (the menu entries of the same ids):
// -IMPEX -IDENTIFY without a file, -IMPEX -VERIFY DOC.img.
constexpr std::uint32_t kCommandIdentify = 32791;
constexpr std::uint32_t kCommandVerify = 32792;

// Whether a batch command runs without a file name (IDENTIFY).
bool CommandTakesNoFile(std::int64_t command);

// Component masks of the component keywords.
constexpr std::uint32_t kComponentsCe = 0x20000001;
constexpr std::uint32_t kComponentsAll = 0x20000101;
constexpr std::uint32_t kComponentsHwt = 0x000000C0;
// The keyword that gives a component mask ("CE", "ALL", "HWT"); empty for a
// mask no keyword gives (0xFFFFFFFF: none given, the whole document).
std::string ComponentKeyword(std::uint32_t mask);

class CTarnwickCommandLineInfo {
public:
    virtual ~CTarnwickCommandLineInfo() = default;

    // One argument, in argument order. text is the argument without its
    // leading sign when isKeyword is set. isLast is not used.
    virtual void ParseParam(const std::string& text, bool isKeyword, bool isLast);

    std::int32_t command = -1;     // UPLOAD, DOWNLOAD, IMPORT
    std::int32_t components = -1;  // CE, ALL, HWT
    std::int32_t port = -1;        // COM1 … COM4 → 0 … 3
    std::int32_t baudRate = -1;    // 19200 … 230400
    std::int32_t impex = 0;        // IMPEX
    std::int32_t erase = 1;        // NOERASE → 0
    std::string fileName;          // the first plain argument after a command
    std::string exportFile;        // EXPORTCE=OUT: the file the export writes
    std::string variantKey;        // VARIANT=KEY: the target variant of TOFILE

    // COMn=PATH: the device path to remember for port n - 1.
    std::array<std::optional<std::string>, 4> portPaths;
    // A command keyword was seen, even one that was ignored (IMPORT without
    // IMPEX): lets a front end without a window tell a mistyped batch call.
    bool commandKeywordSeen = false;
    // The first keyword that matched nothing, as typed ("-DOWNLAOD"), and the
    // first plain argument that was not taken as the file name (one before
    // its command, a second file). The desktop program ignores both, as it
    // always did; the console refuses them, since a script must never read
    // a typo as success.
    std::string unknownKeyword;
    std::string strayArgument;

    // Whether text (an argument without its sign) is a keyword this
    // program knows; one that begins with "/" is a keyword only then.
    virtual bool KnowsKeyword(const std::string& text) const;
};

// The desktop program's command line: the keywords of its menus' batch
// commands (DOWNLOAD, UPLOAD, IMPORT), components, interface and mode. The
// console's own keywords (INFO, EXPORTCE=, TOFILE, VARIANT= and whatever else
// only the console runs) are unknown here and ignored like any unknown
// keyword, so that they never start a batch run the window cannot finish.
class CWindowCommandLineInfo : public CTarnwickCommandLineInfo {
public:
    void ParseParam(const std::string& text, bool isKeyword, bool isLast) override;
    bool KnowsKeyword(const std::string& text) const override;

    // Keywords and options of the console given to the window, as typed:
    // the window names them in its log, so that nobody waits for a command
    // that only tarnwick-cli runs.
    std::vector<std::string> consoleOnly;
};

// The console's own options (two dashes), all in this one table: the name
// and whether a value follows it as the next argument.
struct ConsoleOption {
    const char* name;
    bool takesValue;
};
const ConsoleOption* FindConsoleOption(const std::string& arg);

// Whether text (a keyword without its sign) is one only the console runs.
bool IsConsoleOnlyKeyword(const std::string& text);

// Whether text (the argument without its sign) is one of the keywords.
bool IsCommandLineKeyword(const std::string& text);

// Feeds the arguments (without the program name) to info.ParseParam. An
// argument that begins with "-" is a keyword. One that begins with "/" is a
// keyword only when info knows what follows as one, so that an absolute path
// such as /home/u/x.img stays a file name.
void ParseCommandLine(CTarnwickCommandLineInfo& info, const std::vector<std::string>& args);

}  // namespace tarnwick
