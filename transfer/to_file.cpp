// The transfer into a file: the download run against a target variant from
// the program INI file instead of a panel, its pieces written into a *.exp
// file. Also the component choice and the interface settings command.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/error_codes.h"
#include "app/error_state.h"
#include "app/message_format.h"
#include "app/path_value.h"
#include "app/settings.h"
#include "app/string_table.h"
#include "app/tarnwick_app.h"
#include "document/image_part.h"
#include "document/tarnwick_doc.h"
#include "link/bay.h"
#include "link/device_info.h"
#include "osimage/file_dialogs.h"
#include "ports/log.h"
#include "ports/prompter.h"
#include "transfer/flash_programming.h"
#include "transfer/interface_settings.h"
#include "transfer/transfer_file.h"
#include "transfer/transfer_view.h"

namespace tarnwick {
namespace {

constexpr std::size_t kMaxVariantKeys = 65535;  // the key count is 16 bits
constexpr unsigned kTextNoVariant = 11051;  // "Keine Hardwarevariante im Abschnitt [%s] von %s\r\n"
constexpr const char* kVariantsSuffix = "-VARIANTS";
constexpr unsigned kTextUnknownTarget = 11263;  // "Unbekanntes Zielgerät"
constexpr unsigned kTextReplaceFile = 11250;  // "%s ist bereits vorhanden.\nSoll die Datei ersetzt werden?"

std::string& FileName() { return CurrentBay().transferFileName; }

// Switches the to-file mode on for one command and off again on every path.
class ToFileModeScope {
public:
    ToFileModeScope() { SetToFileMode(true); }
    ~ToFileModeScope() { SetToFileMode(false); }
    ToFileModeScope(const ToFileModeScope&) = delete;
    ToFileModeScope& operator=(const ToFileModeScope&) = delete;
};

}  // namespace

TransferFileWriter::~TransferFileWriter() {
    file_.Close();
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

bool TransferFileWriter::Create(const std::string& target) {
    const auto refuse = [&target] {
        ReportError(kFnDoTransfer, kErrorFileCreate, target);
        return false;
    };
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return refuse();
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe cannot be replaced by a file: it takes the bytes
        // as they come.
        if (!file_.Open(target, File::Mode::Create)) return refuse();
        target_ = target;
        return true;
    }
    std::string resolved = target;
    mode_t mode;
    if (exists) {
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            resolved = real;
            std::free(real);
        }
        // A file the user may not change is not replaced behind its back.
        if (::access(resolved.c_str(), W_OK) != 0) return refuse();
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const std::size_t slash = resolved.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : resolved.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    std::string temporary = (slash == std::string::npos ? std::string("./") : folder) + "." + base + ".XXXXXX";
    int fd;
    do {
        fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return refuse();
    (void)::fchmod(fd, mode);  // mkstemp makes 0600; keep what the file had
    file_.Adopt(fd, temporary);
    target_ = resolved;
    temporary_ = temporary;
    return true;
}

bool TransferFileWriter::Commit() {
    if (temporary_.empty()) {
        file_.Close();
        committed_ = true;
        return true;
    }
    const bool written = file_.Flush();
    file_.Close();
    if (!written || ::rename(temporary_.c_str(), target_.c_str()) != 0) return false;
    committed_ = true;
    return true;
}

void SetTransferFileName(const std::string& path) { FileName() = path; }
const std::string& TransferFileName() { return FileName(); }

std::string TransferFileNameFor(const std::string& chosenPath) {
    PathValue path(chosenPath);
    if (path.ExtensionPart() != ".exp") path.SetExtension("exp");
    return path.full;
}

std::vector<VariantEntry> ReadTargetVariants(const CTarnwickApp& app, const std::string& typeName) {
    std::vector<VariantEntry> list;
    const std::string section = typeName + kVariantsSuffix;
    for (std::size_t n = 1; n <= kMaxVariantKeys; ++n) {
        char key[160];
        std::snprintf(key, sizeof key, "%s-%01zu", typeName.c_str(), n);
        const std::string description = app.ReadIniString(section, key);
        if (description.empty()) break;
        VariantEntry entry;
        entry.key = key;
        entry.description = description;
        entry.panelTypeName = typeName;
        // Read in this order, stopping at the first value that reads as 0: a
        // variant lacking any of them cannot describe a flash.
        std::uint32_t* const fields[] = {&entry.flashSize, &entry.dramSize, &entry.loaderSize,
                                         &entry.flashStart};
        const char* const names[] = {"SIZE_FLASH", "SIZE_DRAM", "SIZE_LOADER", "START_FLASH"};
        bool complete = true;
        for (std::size_t i = 0; i < 4; ++i) {
            *fields[i] = app.ReadIniHex(key, names[i], 0);
            if (*fields[i] == 0) {
                complete = false;
                break;
            }
        }
        if (complete) list.push_back(entry);
    }
    return list;
}

bool TransferView::SelectTargetVariant() {
    const std::uint32_t type = context_.document.HardwareType();
    const std::string name = PanelTypeName(type);
    if (name.empty())
        GetPrompter().MessageBox(Text(kTextUnknownTarget), MessageIcon::Exclamation, MessageButtons::Ok);
    const std::vector<VariantEntry> variants = ReadTargetVariants(context_.app, name);
    // Keys without a single complete entry offer nothing to take or show.
    // The codes alone would not say where the variants were looked for, so
    // the message names the section and the INI file to put right.
    if (variants.empty()) {
        std::string text = FormatText(Text(kTextNoVariant), {name + kVariantsSuffix, context_.app.iniPath});
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        failureText_ = text;
        ReportError(kFnSelectVariant, kErrNoVariant);
        return false;
    }
    std::size_t chosen = 0;
    if (variants.size() > 1) {
        const auto answer = context_.choices.ChooseVariant(variants);
        // Closing the choice is the person's cancel, not a failure.
        if (!answer || *answer >= variants.size()) {
            ReportError(kFnSelectVariant, kErrorCancelled);
            return false;
        }
        chosen = *answer;
    }
    const VariantEntry& entry = variants[chosen];
    variant_ = entry;
    SetFromVariant(static_cast<std::uint16_t>(type & 0xFFFF), entry.flashStart, entry.flashSize,
                   entry.loaderSize);
    return true;
}

TransferOutcome TransferView::TransferToFile(const std::string& chosenPath) {
    ToFileModeScope mode;
    SetTransferFileName(TransferFileNameFor(chosenPath));
    return OnTransfer();
}

TransferOutcome TransferView::OnTransferToFile() {
    ToFileModeScope mode;
    PathValue path;
    if (!ChooseExportFile(GetPrompter(), path)) return TransferOutcome::NotStarted;
    // The dialog asked before replacing the name that was typed; a name the
    // extension was added to may be another file that exists.
    const std::string target = TransferFileNameFor(path.full);
    struct stat st {};
    if (target != path.full && ::lstat(target.c_str(), &st) == 0 &&
        GetPrompter().MessageBox(FormatText(Text(kTextReplaceFile), {target}), MessageIcon::Question,
                                 MessageButtons::YesNo) != MessageAnswer::Yes)
        return TransferOutcome::NotStarted;
    return TransferToFile(path.full);
}

std::uint32_t ComponentMask(std::uint32_t mask, int choice) {
    return choice == 0 ? mask & ~kConfigPartId : mask;
}

bool TransferView::OnSettings() {
    CTarnwickApp& app = context_.app;
    InterfaceSettingsDialog dialog;
    dialog.SetPort(app.port);
    dialog.SetBaud(app.baudRate);
    dialog.SetErase(app.eraseFlash != 0);

    // What the dialog opens with: a stored value outside the tables shows as
    // the first button, and OK then stores that button's value.
    InterfaceChoice current;
    current.port = dialog.GetPort();
    current.baud = dialog.GetBaud();
    current.eraseAll = dialog.GetErase();
    current.exactSkip = app.skipMethod == CompareMethod::Exact;
    current.devicePath = PortDevicePath(current.port);
    const auto answer = context_.choices.ChooseInterface(current, app.impexMode != 0);
    if (!answer) return false;

    InterfaceSettingsDialog confirmed;
    confirmed.portChoice = -1;
    confirmed.baudChoice = -1;
    if (answer->port >= 0 && answer->port <= 0xFFFF)
        confirmed.SetPort(static_cast<std::uint16_t>(answer->port));
    confirmed.SetBaud(answer->baud);
    confirmed.SetErase(answer->eraseAll);

    app.port = confirmed.GetPort();
    app.baudRate = confirmed.GetBaud();
    app.eraseFlash = confirmed.GetErase() ? 1 : 0;
    app.skipMethod = answer->exactSkip ? CompareMethod::Exact : CompareMethod::Quick;
    WriteProfileInt("SETTINGS", "DEVICE", app.port);
    WriteProfileInt("SETTINGS", "BAUDRATE", static_cast<int>(app.baudRate));
    WriteProfileInt("SETTINGS", "ERASE_FLASH", app.eraseFlash);
    WriteProfileInt("SETTINGS", "EXACT_SKIP", answer->exactSkip ? 1 : 0);
    // The device behind the chosen port is kept like the port itself.
    if (!answer->devicePath.empty() && app.port < 4 &&
        answer->devicePath != PortDevicePath(app.port))
        WriteProfileString("PORTS", "COM" + std::to_string(app.port + 1), answer->devicePath);
    return true;
}

}  // namespace tarnwick
