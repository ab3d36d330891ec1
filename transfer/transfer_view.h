#pragma once
// The transfer commands of the view: connecting to a panel, the download,
// the upload, the transfer into a file with its target variants, and the
// interface settings. The view knows nothing of a toolkit: it asks a person
// through the ports it is given (log, message boxes, choices, status
// dialogs), so the desktop program, the console and the tests run exactly
// the same commands.
//
// Every operation runs on the thread that runs commands; the moving of data
// runs in worker threads behind a status dialog (RunWorker). Failures are
// recorded with ReportError where they happen; the command shows the first
// one and writes its closing line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ports/choices.h"
#include "transfer/panel_compare.h"

namespace tarnwick {

class CTarnwickApp;
class CTarnwickDoc;
class Log;
class Prompter;
class StatusDialog;
class StatusDialogHost;

// Function codes of the transfer commands' failure records.
constexpr std::uint32_t kFnDoUpload = 0x31;
constexpr std::uint32_t kFnDoTransfer = 0x33;
constexpr std::uint32_t kFnConnectLauncher = 0x35;
constexpr std::uint32_t kFnPlaceImages = 0x39;
constexpr std::uint32_t kFnConnectWorker = 0x3D;
constexpr std::uint32_t kFnDownloadWorker = 0x3E;
constexpr std::uint32_t kFnDownloadLauncher = 0x3F;
constexpr std::uint32_t kFnUploadLauncher = 0x40;
constexpr std::uint32_t kFnUploadHeader = 0x42;
constexpr std::uint32_t kFnUploadWorker = 0x43;
constexpr std::uint32_t kFnUploadPartData = 0x2E;
constexpr std::uint32_t kFnBootHandshake = 0x2D;
constexpr std::uint32_t kFnDoIdentify = 0x49;
constexpr std::uint32_t kFnDoVerify = 0x4A;
constexpr std::uint32_t kFnIdentifyWorker = 0x4D;
constexpr std::uint32_t kFnIdentifyLauncher = 0x4E;
constexpr std::uint32_t kFnVerifyLauncher = 0x50;
// The target variant selection of the transfer into a file: 0x32 cancelled,
// 0x7D no usable variant in the program INI file.
constexpr std::uint32_t kFnSelectVariant = 0x58;
constexpr std::uint32_t kErrNoVariant = 0x7D;

// The upload follows the panel's chain of image headers at most this far; a
// longer chain, or one that comes back to an address already read, is
// damaged and ends the upload with this error code of function 0x43.
constexpr std::size_t kMaxHeaderChain = 32;
constexpr std::uint32_t kErrHeaderChainBroken = 0x7B;

// How a command ended, for callers that report it (the console's exit status).
enum class TransferOutcome {
    NotStarted,  // nothing done: empty document, document not opened, save question cancelled
    Done,
    Failed,
};

// How a verify ended (the console's exit status 0, 4, 1).
enum class VerifyOutcome {
    NotStarted,  // empty document, document not opened
    Same,        // the panel holds every chosen image of the document
    Differs,     // at least one image differs or is missing
    Failed,      // no answer: link error, cancel, unsuitable panel
};

// One image of a verify and what the panel said about it.
struct ImageVerdict {
    ImageUnit image;
    ImageComparison comparison;
};

// What a connection is for. It chooses the boot prompt (only the download
// warns that the panel's data is lost; a backup must not frighten anyone
// into skipping it) and how a panel that never answered is reported.
enum class PanelJob { Download, Upload, LookOnly };

// The text number of the boot prompt for a job.
unsigned BootPromptTextId(PanelJob job);

struct PanelIdentity;

// Results of DoUpload.
constexpr int kUploadFailed = 0;
constexpr int kUploadDone = 1;
constexpr int kUploadNotStarted = 2;

// The ports and objects a transfer command works with.
struct TransferContext {
    CTarnwickApp& app;        // TransferSettings, batch state, impexMode, the program INI
    CTarnwickDoc& document;   // its log and prompter are the ones shown
    Choices& choices;
    StatusDialogHost& status;
};

class TransferView {
public:
    explicit TransferView(TransferContext context);

    // ---- connecting ------------------------------------------------------
    // The boot prompt, the boot handshake at 9600 and the connection at the
    // working rate in a worker. Yes with the port open and DeviceInfo filled;
    // no with the port closed. In the transfer into a file: the target
    // variant selection instead, without dialog or port.
    bool ConnectPanel(PanelJob job = PanelJob::Download);
    // The panel type, bootloader version and date into the log.
    void LogDeviceInfo();

    // ---- download (command 32771) ----------------------------------------
    TransferOutcome OnTransfer();
    bool DoTransfer(bool fromCommandLine);
    bool FindUnplacedHeaders();
    bool PlaceImages();
    bool UnplaceImages();
    bool IsPlaced() const { return placed_; }
    std::uint32_t PlacedMask() const { return placedMask_; }

    // ---- panel information (command 32791) --------------------------------
    // Connects and reads the panel's identity and image chain into the log
    // (and into identity when given). Writes and erases nothing.
    TransferOutcome OnIdentify(PanelIdentity* identity = nullptr);

    // ---- verify the panel against the document (command 32792) ---------
    // Places and chooses the images as a download would, asks the panel for
    // the checksums of their places (or, exact, reads them back), takes the
    // placement back and writes one line per image into the log, and last a
    // line that says how strong the answer is. Writes and erases nothing.
    // The method: the command line's (verifyMethod), or the person's choice.
    VerifyOutcome OnVerify(std::vector<ImageVerdict>* verdicts = nullptr);
    bool DoVerify(bool fromCommandLine, CompareMethod method, std::vector<ImageVerdict>& verdicts);
    // The method of the last verify that started.
    CompareMethod LastVerifyMethod() const { return lastVerifyMethod_; }

    // ---- upload (command 32772) ------------------------------------------
    TransferOutcome OnUpload();
    // kUploadFailed, kUploadDone or kUploadNotStarted.
    int DoUpload(bool fromCommandLine);

    // ---- transfer into a file (command 32790) ----------------------------
    // Asks for the file (the export dialog), then runs the download into it.
    TransferOutcome OnTransferToFile();
    // The same with the file already chosen (the command line).
    TransferOutcome TransferToFile(const std::string& chosenPath);
    // Fills DeviceInfo from a variant of the document's panel type, asking
    // through the choices port when the INI file offers several.
    bool SelectTargetVariant();

    // ---- interface settings (command 32773) ------------------------------
    // True when the person confirmed (settings taken over and stored).
    bool OnSettings();

    Log& GetLog();
    Prompter& GetPrompter();

    // Whether the last download erased or wrote something on the panel and
    // then failed or was cancelled: the panel then holds no complete
    // operating system.
    bool PanelLeftIncomplete() const { return panelLeftIncomplete_; }

private:
    // Shows the failure of a command once, as ShowError would, but in words
    // that say what to do where the recorded codes alone cannot: the
    // variant that was looked for, a panel that never answered a command
    // which only looks.
    void ShowFailure();
    // Refuses a panel that is not of the document's type, with a log line
    // naming both types; the error code of the caller's record.
    std::uint32_t RefuseOtherPanelType();
    // The placement and the components of a download (or of a verify, which
    // must look where the download would write): 0, or the error code of the
    // calling command's failure record.
    std::uint32_t PlaceAndChooseComponents(bool fromCommandLine, std::uint32_t& mask);
    // The end of every command that placed images and opened the port.
    void TakeBackAndClose();

    TransferContext context_;
    bool placed_ = false;
    std::uint32_t placedMask_ = 0;
    PanelJob lastJob_ = PanelJob::Download;
    std::string failureText_;  // a failure explained already, shown instead of its codes
    VariantEntry variant_;     // the target variant of the transfer into a file
    bool panelLeftIncomplete_ = false;
    CompareMethod lastVerifyMethod_ = CompareMethod::Quick;
};

// Writes why the port could not be opened or its line was lost (the port's
// problem line, naming the port and its device), if it knows; before the
// failure's message, so that the message is read with its reason.
void LogPortProblem(Log& log);
// The port's notes (link/serial_port.h TakeNotes) as log lines.
void LogPortNotes(Log& log);

// ---- the workers (worker thread, behind the status dialog) ----------------
bool ConnectWorker(StatusDialog& dialog, std::uint16_t port, std::uint32_t baudRate,
                   PanelJob job = PanelJob::Download);
// Without the complete erase (and not into a file) the images the panel
// holds already are left out; their part ids come back in leftOut. The
// panel is asked by skipMethod (checksums, or every byte read back).
// changedPanel comes back true once anything was erased or written.
bool DownloadWorker(StatusDialog& dialog, CTarnwickDoc& document, std::uint32_t mask,
                    bool eraseFlash, std::uint32_t* leftOut = nullptr, bool* changedPanel = nullptr,
                    CompareMethod skipMethod = CompareMethod::Quick);
bool UploadWorker(StatusDialog& dialog, CTarnwickDoc& document, std::uint32_t mask);
// Reads the 64-byte header at address into a new header part and adds its
// data part; the header's next header address comes back in next.
bool UploadHeader(StatusDialog& dialog, CTarnwickDoc& document, std::uint32_t address,
                  std::uint32_t length, std::uint32_t& next);
bool UploadPartData(StatusDialog& dialog, CTarnwickDoc& document, std::uint32_t id);

// ---- transfer into a file -------------------------------------------------
// The process-wide transfer file name, set before the download runs.
void SetTransferFileName(const std::string& path);
const std::string& TransferFileName();
// The chosen path with its extension made ".exp" (compared case-sensitively:
// ".EXP" and ".bin" are replaced, a name without one gets it).
std::string TransferFileNameFor(const std::string& chosenPath);

// The variants of a panel type name from the program INI file: keys N-1,
// N-2, … of section N-VARIANTS until the first missing or empty one, each
// kept only when its four values read as non-zero.
std::vector<VariantEntry> ReadTargetVariants(const CTarnwickApp& app, const std::string& typeName);

// ---- component selection ---------------------------------------------------
// What the component dialog gives: "Firmware" (choice 0) drops the
// configuration part 0x100, "Firmware + Projektierung" keeps the mask.
std::uint32_t ComponentMask(std::uint32_t mask, int choice);

}  // namespace tarnwick
