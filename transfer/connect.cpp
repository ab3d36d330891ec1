// Connecting to the panel: the boot prompt, the boot handshake at 9600 bit/s,
// the connection at the working rate, and the panel's description in the log.
#include "app/error_codes.h"
#include "app/error_state.h"
#include "app/message_format.h"
#include "app/string_table.h"
#include "app/tarnwick_app.h"
#include "document/tarnwick_doc.h"
#include "link/bay.h"
#include "link/bay_worker.h"
#include "link/bootloader.h"
#include "link/device_info.h"
#include "link/serial_port.h"
#include "ports/log.h"
#include "ports/prompter.h"
#include "ports/show_error.h"
#include "transfer/flash_programming.h"
#include "transfer/transfer_view.h"

namespace tarnwick {
namespace {

constexpr unsigned kTextBootPrompt = 10061;
constexpr unsigned kTextBootReadOnly = 11264;
constexpr unsigned kTextConnecting = 10062;
constexpr unsigned kTextReadingInfo = 10056;
constexpr unsigned kTextPanelType = 11027;
constexpr unsigned kTextBootloaderDate = 11028;

constexpr unsigned kTextNoAnswer = 11253;
constexpr unsigned kTextVariant = 11254;
constexpr unsigned kTextTypeMismatch = 11260;

constexpr std::uint32_t kHandshakeRate = 9600;

// The handshake waited its full time and the panel never answered.
bool PanelNeverAnswered(const std::vector<ErrorEntry>& pending) {
    return !pending.empty() && pending.front().function == kFnBootHandshake &&
           pending.front().code == kErrorDownloadTimeout;
}

}  // namespace

unsigned BootPromptTextId(PanelJob job) {
    return job == PanelJob::Download ? kTextBootPrompt : kTextBootReadOnly;
}

void LogPortNotes(Log& log) {
    for (const std::string& note : ThePort().TakeNotes()) log.AppendLog(note, kLogBlack, kLogNormal);
}

void LogPortProblem(Log& log) {
    LogPortNotes(log);
    const std::string problem = ThePort().TakeProblem();
    if (problem.empty()) return;
    log.AppendLog(problem, kLogBlack, kLogNormal);
    std::string reason = problem;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    CurrentBay().lastPortProblem = reason;
}

TransferView::TransferView(TransferContext context) : context_(context) {}

Log& TransferView::GetLog() { return context_.document.GetLog(); }
Prompter& TransferView::GetPrompter() { return context_.document.GetPrompter(); }

bool ConnectWorker(StatusDialog& dialog, std::uint16_t port, std::uint32_t baudRate,
                   PanelJob job) {
    // The prompt stands in bold from the top of the field, so that its
    // several lines read as one notice.
    const std::string prompt = Text(BootPromptTextId(job));
    dialog.SetTextEmphasis(true);
    dialog.SetText(prompt);
    dialog.SetCaption(Text(kTextConnecting));

    BootLink& link = TheLink();
    bool booted = false;
    if (link.OpenLink(port, kHandshakeRate) != 0) {
        ReportError(kFnBootHandshake, 0x63);
    } else {
        const int answer = link.WaitForBoot(&dialog);
        link.CloseLink();
        switch (answer) {
        case kBootAnswered: booted = true; break;
        case kBootCancelled: ReportError(kFnBootHandshake, kErrorCancelled); break;
        case kBootSendFailed: ReportError(kFnBootHandshake, 0x67); break;
        case kBootNoAnswer: ReportError(kFnBootHandshake, kErrorDownloadTimeout); break;
        default: break;
        }
    }
    if (!booted) {
        ReportError(kFnConnectWorker, 0x67);
        return false;
    }

    dialog.SetTextEmphasis(false);
    dialog.SetText(Text(kTextReadingInfo));
    if (ConnectAndIdentify(port, baudRate) == 0) {
        ThePort().Close();
        ReportError(kFnConnectWorker, 0x68);
        return false;
    }
    return true;  // the port stays open for the operation that follows
}

bool TransferView::ConnectPanel(PanelJob job) {
    lastJob_ = job;
    failureText_.clear();
    if (IsToFileMode()) return SelectTargetVariant();
    const std::uint16_t port = context_.app.port;
    const std::uint32_t baud = context_.app.baudRate;
    const bool connected = RunBayWorker(
        context_.status,
        [port, baud, job](StatusDialog& dialog) { return ConnectWorker(dialog, port, baud, job); },
        WorkerLaunch{kFnConnectLauncher, 0x71, std::nullopt});
    // How the connection went (encrypted or not) stands before the panel's
    // description, on success and failure alike.
    LogPortNotes(GetLog());
    return connected;
}

std::uint32_t TransferView::RefuseOtherPanelType() {
    GetLog().AppendLog(FormatText(Text(kTextTypeMismatch), {PanelTypeText(HardwareType()),
                                                             PanelTypeText(context_.document.HardwareType())}),
                       kLogBlack, kLogNormal);
    return kErrorPanelMismatch;
}

void TransferView::ShowFailure() {
    std::string text = failureText_;
    failureText_.clear();
    const std::vector<ErrorEntry> pending = PendingErrors();
    const bool neverAnswered = text.empty() && PanelNeverAnswered(pending);
    // "Zeitüberschreitungsfehler beim Download" would name a download that a
    // command which only looks never started.
    if (neverAnswered && lastJob_ == PanelJob::LookOnly) text = Text(kTextNoAnswer);
    if (text.empty()) {
        ShowError(GetLog(), GetPrompter());
        // The time-out alone does not say what to do about it; nobody cancelled.
        if (neverAnswered) GetLog().AppendLog(Text(kTextNoAnswer) + "\r\n", kLogBlack, kLogNormal);
        return;
    }
    GetPrompter().MessageBox(text, MessageIcon::Exclamation, MessageButtons::Ok);
    GetLog().AppendLog(text + "\r\n", kLogBlack, kLogNormal);
    MarkErrorShown();
}

void TransferView::LogDeviceInfo() {
    // A variant has no bootloader: what DeviceInfo still holds of one is an
    // earlier panel's and says nothing about the file.
    if (IsToFileMode()) {
        GetLog().AppendLog(FormatText(Text(kTextVariant),
                                      {variant_.panelTypeName, variant_.key + " " + variant_.description,
                                       std::int64_t{variant_.flashStart},
                                       std::int64_t{variant_.flashSize / 1024},
                                       std::int64_t{variant_.loaderSize / 1024}}),
                           kLogBlack, kLogNormal);
        return;
    }
    const std::uint16_t version = BootloaderVersion();
    const std::uint32_t date = BootloaderDate();
    CurrentBay().shownBootloaderDate = date;
    const std::string name = PanelTypeName(HardwareType());
    Log& log = GetLog();
    log.AppendLog(FormatText(Text(kTextPanelType),
                             {name, std::int64_t{version / 100}, std::int64_t{version % 100}}),
                  kLogBlack, kLogNormal);
    const std::int64_t day = (date >> 24) & 0xFF;
    const std::int64_t month = (date >> 16) & 0xFF;
    const std::int64_t year = date & 0xFFFF;
    log.AppendLog(FormatText(Text(kTextBootloaderDate), {day, month, year}), kLogBlack, kLogNormal);
}

}  // namespace tarnwick
