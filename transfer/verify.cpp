// The verify: does the panel hold the images of the document where a download
// would put them? Quick, the panel is asked for checksums; exact, every byte
// is read back. Nothing is written or erased, and the document comes back
// unchanged.
#include "app/error_codes.h"
#include "app/error_state.h"
#include "app/message_format.h"
#include "app/string_table.h"
#include "app/tarnwick_app.h"
#include "document/tarnwick_doc.h"
#include "link/bay_worker.h"
#include "link/device_info.h"
#include "ports/log.h"
#include "transfer/transfer_view.h"

namespace tarnwick {
namespace {

// Checks the chosen images of the document against the panel and reports each result in the log.
// OnVerify loads the batch file when run from the command line and settles the compare method,
// then calls DoVerify. DoVerify connects in look-only mode, refuses a panel of another type, asks
// for the component mask, and runs VerifyWorker on the bay worker. VerifyWorker fills the caller's
// verdict list through a reference. OnVerify then logs each verdict, a summary and what the method
// proves.
constexpr unsigned kTextComparing = 10060;
constexpr unsigned kTextVerifyRunning = 11112;
constexpr unsigned kTextImageSame = 11113;
constexpr unsigned kTextImageDiffers = 11114;
constexpr unsigned kTextImageMissing = 11115;
constexpr unsigned kTextAllSame = 11116;
constexpr unsigned kTextNotSame = 11117;
constexpr unsigned kTextVerifyAborted = 11118;
constexpr unsigned kTextVerifyCaption = 11121;
constexpr unsigned kTextReadingBack = 11123;
constexpr unsigned kTextQuickMeans = 11124;
constexpr unsigned kTextExactMeans = 11125;

// The progress total is the size of all chosen images together. Images are compared in order, and
// the first nonzero return stops the loop with false; that image gets no verdict, so the list
// holds only the images finished before it.
bool VerifyWorker(StatusDialog& dialog, CTarnwickDoc& document, std::uint32_t mask, CompareMethod method,
                  std::vector<ImageVerdict>& verdicts) {
    dialog.SetTotal(document.TotalSize(mask));
    dialog.SetCaption(Text(kTextVerifyCaption));
    dialog.ShowProgress();
    dialog.SetText(Text(method == CompareMethod::Exact ? kTextReadingBack : kTextComparing));
    for (const ImageUnit& image : ImageUnitsOf(document, mask)) {
        ImageVerdict verdict{image, {}};
        if (CompareImageWithPanel(document, image, &dialog, verdict.comparison, method) != 0) return false;
        verdicts.push_back(verdict);
    }
    return true;
}

// Writes one log line per image: black when it matches, red when it differs or is absent. A
// difference also shows firstDifference as the second value in the text.
void LogVerdict(Log& log, const ImageVerdict& verdict) {
    const std::int64_t id = verdict.image.ShownId();
    switch (verdict.comparison.state) {
    case ImageState::Same:
        log.AppendLog(FormatText(Text(kTextImageSame), {id}), kLogBlack, kLogNormal);
        break;
    case ImageState::Differs:
        log.AppendLog(FormatText(Text(kTextImageDiffers),
                                 {id, std::int64_t{verdict.comparison.firstDifference}}),
                      kLogRed, kLogNormal);
        break;
    case ImageState::NotOnPanel:
        log.AppendLog(FormatText(Text(kTextImageMissing), {id}), kLogRed, kLogNormal);
        break;
    }
}

}  // namespace

// Every exit calls TakeBackAndClose, but fail reports only nonzero codes. The type test needs one
// shared bit: document type 0x3 against panel type 0x4 gives 0 and is refused.
bool TransferView::DoVerify(bool fromCommandLine, CompareMethod method, std::vector<ImageVerdict>& verdicts) {
    CTarnwickDoc& document = context_.document;
    const auto fail = [this](std::uint32_t code) {
        if (code != 0) ReportError(kFnDoVerify, code);
        TakeBackAndClose();
        return false;
    };
    GetLog().AppendLog(Text(kTextVerifyRunning), kLogBlack, kLogNormal);
    if (!ConnectPanel(PanelJob::LookOnly)) return fail(0x65);
    LogDeviceInfo();
    // The places of a panel of another type say nothing about the document.
    if ((document.HardwareType() & HardwareType()) == 0) return fail(RefuseOtherPanelType());

    std::uint32_t mask = 0;
    // The mask starts at 0 and is filled by the chooser; a nonzero return is its refusal code and
    // is passed on to fail.
    if (const std::uint32_t refused = PlaceAndChooseComponents(fromCommandLine, mask)) return fail(refused);
    const bool ran = RunBayWorker(
        context_.status,
        [&document, mask, method, &verdicts](StatusDialog& dialog) {
            return VerifyWorker(dialog, document, mask, method, verdicts);
        },
        WorkerLaunch{kFnVerifyLauncher, 0x72, std::nullopt});
    if (!ran) return fail(0x73);
    TakeBackAndClose();
    return true;
}

VerifyOutcome TransferView::OnVerify(std::vector<ImageVerdict>* result) {
    CTarnwickApp& app = context_.app;
    CTarnwickDoc& document = context_.document;
    const bool fromCommandLine = app.batchCommand != kNoBatchCommand;
    // A batch file that fails to load, or a document with no images present, returns NotStarted
    // before anything is logged.
    if (fromCommandLine && !document.OnOpenDocument(app.batchFile)) return VerifyOutcome::NotStarted;
    if (document.PresentMask() == 0) return VerifyOutcome::NotStarted;
    // app.verifyMethod is the preset offered in the chooser; a batch run uses it without asking.
    CompareMethod method = app.verifyMethod;
    if (!fromCommandLine) {
        const auto chosen = context_.choices.ChooseVerifyMethod(method);
        if (!chosen) return VerifyOutcome::NotStarted;
        method = *chosen;
    }
    // The method is stored before the run, so it is kept even when the run fails.
    lastVerifyMethod_ = method;

    Log& log = GetLog();
    std::vector<ImageVerdict> verdicts;
    // On failure any partial verdicts are dropped and result is left as it was.
    if (!DoVerify(fromCommandLine, method, verdicts)) {
        LogPortProblem(log);
        ShowFailure();
        AppendErrorLine(log, Text(kTextVerifyAborted));
        return VerifyOutcome::Failed;
    }
    // same starts true, so an empty verdict list counts as Same.
    bool same = true;
    for (const ImageVerdict& verdict : verdicts) {
        LogVerdict(log, verdict);
        same = same && verdict.comparison.state == ImageState::Same;
    }
    if (same) {
        log.AppendLog(Text(kTextAllSame), kLogBlack, kLogNormal);
    } else {
        AppendErrorLine(log, Text(kTextNotSame));
    }
    // Last, how strong the answer is: a quick "same" is no proof.
    log.AppendLog(Text(method == CompareMethod::Exact ? kTextExactMeans : kTextQuickMeans), kLogBlack,
                  kLogNormal);
    // result is filled only after a finished run; the move leaves the local list empty.
    if (result != nullptr) *result = std::move(verdicts);
    return same ? VerifyOutcome::Same : VerifyOutcome::Differs;
}

}  // namespace tarnwick
