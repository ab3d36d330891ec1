// The download: the document's images into the panel's flash (or, in the
// transfer into a file, into the transfer file), with the placement of images
// that have no flash address yet and its undoing afterwards.
#include <cstring>

#include "app/error_codes.h"
#include "app/error_state.h"
#include "app/file.h"
#include "app/le_bytes.h"
#include "app/message_format.h"
#include "app/string_table.h"
#include "app/tarnwick_app.h"
#include "document/tarnwick_doc.h"
#include "link/bay.h"
#include "link/bay_worker.h"
#include "link/device_info.h"
#include "link/memory_layout.h"
#include "link/serial_port.h"
#include "ports/log.h"
#include "transfer/flash_programming.h"
#include "transfer/panel_compare.h"
#include "transfer/placement_check.h"
#include "transfer/skip_plan.h"
#include "transfer/transfer_file.h"
#include "transfer/transfer_view.h"

namespace tarnwick {
namespace {

constexpr unsigned kTextTransferCaption = 10050;
constexpr unsigned kTextBootAfterwards = 10055;
constexpr unsigned kTextOk = 11012;
constexpr unsigned kTextTransferAborted = 11021;
constexpr unsigned kTextTransferRunning = 11023;
constexpr unsigned kTextLeftOut = 11119;
constexpr unsigned kTextComparing = 10060;
constexpr unsigned kTextPanelIncomplete = 11252;
constexpr unsigned kTextWritten = 11262;
constexpr unsigned kTextReadingBack = 11123;
constexpr unsigned kTextLeftOutReadBack = 11122;

// The panel could not be asked what it holds already.
constexpr std::uint32_t kErrComparingFailed = 0x7C;

constexpr std::uint32_t kFnFlashProgramming = 0x34;

constexpr std::uint32_t kSetSplitImage = 0x20000601;
constexpr std::uint32_t kSplitOverflow = 0x00000600;
constexpr std::uint32_t kNoNextHeader = 0xFFFFFFFF;
constexpr std::size_t kStorageAddressOffset = 0x0A;

}  // namespace

bool DownloadWorker(StatusDialog& dialog, CTarnwickDoc& document, std::uint32_t mask,
                    bool eraseFlash, std::uint32_t* leftOut, bool* changedPanel,
                    CompareMethod skipMethod) {
    // From the first erase or write on, a failure leaves the panel without
    // a complete operating system.
    const auto changing = [changedPanel] {
        if (changedPanel != nullptr && !IsToFileMode()) *changedPanel = true;
    };
    const bool readBack = skipMethod == CompareMethod::Exact && !eraseFlash && !IsToFileMode();
    // Reading back moves every byte once more, as an upload would: the bar
    // runs over both.
    dialog.SetTotal(document.TotalSize(mask) * (readBack ? 2 : 1));
    dialog.SetCaption(Text(kTextTransferCaption));
    std::uint32_t leaveOut = 0;
    if (eraseFlash && !IsToFileMode()) {
        changing();
        if (EraseFlash(&dialog) != 0) {
            ReportError(kFnDownloadWorker, 0x6D);
            return false;
        }
    } else if (!IsToFileMode()) {
        // Erasing only what it writes, the download can leave out what the
        // panel holds already; that is settled before the first erase.
        if (readBack) {
            dialog.ShowProgress();
            dialog.SetText(Text(kTextReadingBack));
        } else {
            dialog.HideProgress();
            dialog.SetText(Text(kTextComparing));
        }
        if (!FindImagesToLeaveOut(document, mask, &dialog, leaveOut, skipMethod)) {
            ReportError(kFnDownloadWorker, kErrComparingFailed);
            return false;
        }
        dialog.AddProgress(document.TotalSize(leaveOut & mask));
    }
    if (leftOut != nullptr) *leftOut = leaveOut & mask;
    // A header part goes after its data part, and the header that heads a
    // chain of headers after every other image of the chain: its place is
    // erased before the first write, so a panel cut off half-way never holds
    // a valid head that links to a missing or partial image.
    const std::uint32_t heads = ChainHeadHeaders(document, mask) & ~leaveOut;
    if (!eraseFlash && !IsToFileMode()) {
        for (int bit = 0; bit < 32; ++bit) {
            const std::uint32_t id = 1u << bit;
            const ImagePart* part = (heads & id) != 0 ? document.FindPart(id) : nullptr;
            if (part == nullptr) continue;
            changing();
            if (EraseRange(part->Address(), part->Size(), &dialog) != 0) {
                ReportError(kFnDownloadWorker, 0x66);
                return false;
            }
        }
    }
    for (const std::uint32_t pass : {~heads, heads}) {
        for (int bit = 0; bit < 32; ++bit) {
            const std::uint32_t id = 1u << bit;
            if ((mask & pass & id) == 0 || (leaveOut & id) != 0) continue;
            ImagePart* part = document.FindPart(id);
            if (part == nullptr) continue;
            changing();
            if (DownloadImage(*part, &dialog) != 0) {
                ReportError(kFnDownloadWorker, 0x66);
                return false;
            }
        }
    }
    // An image left out ends with a check as strong as the one that left it
    // out: its header byte for byte, its data by the panel's checksum.
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t id = 1u << bit;
        if ((mask & leaveOut & id) == 0) continue;
        ImagePart* part = document.FindPart(id);
        if (part == nullptr) continue;
        int failed = 0;
        if (CTarnwickDoc::IsHeaderPartId(id)) {
            PlaceComparison header;
            failed = CompareHeaderWithPanel(*part, nullptr, header);
            if (failed == 0 && !header.same) {
                ReportError(kFnFlashProgramming, kErrorDeviceChecksum);
                failed = 1;
            }
        } else {
            failed = CheckImageOnPanel(*part);
        }
        if (failed != 0) {
            ReportError(kFnDownloadWorker, 0x66);
            return false;
        }
    }
    return true;
}

bool TransferView::FindUnplacedHeaders() {
    placedMask_ = 0;
    bool found = false;
    CTarnwickDoc& document = context_.document;
    std::uint16_t count = 0;
    const std::uint32_t headers = document.PresentHeaderMask(count);
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t id = 1u << bit;
        if ((headers & id) == 0) continue;
        ImagePart* part = document.FindPart(id);
        std::uint8_t record[kHeaderRecordSize];
        File& file = part->GetFile();
        if (file.Seek(0) != 0 ||
            file.Read(record, sizeof record) != static_cast<std::int64_t>(sizeof record))
            return false;
        if (le::Get32(record + kStorageAddressOffset) == 0) {
            placedMask_ |= id;
            found = true;
        }
    }
    return found;
}

bool TransferView::PlaceImages() {
    CTarnwickDoc& document = context_.document;
    const std::uint32_t base = ImageAreaStart();
    const std::uint32_t gap = HeaderGap(HardwareType());
    const std::uint32_t ids = document.PresentMask();
    std::uint16_t count = 0;
    const std::uint32_t headerIds = document.PresentHeaderMask(count);

    const auto place = [&document](std::uint32_t id, std::uint32_t address) {
        document.FindPart(id)->SetAddress(address);
    };
    const auto header = [&document](std::uint32_t id, std::uint32_t storage, std::uint32_t next) {
        if (PrepareImageHeader(*document.FindPart(id), storage, next) != 1) {
            ReportError(kFnPlaceImages, 0x78);
            return false;
        }
        return true;
    };

    if (ids == kSetSplitImage) {
        placed_ = true;  // from here on the document is changed
        // The first part of a split image in the image area, its overflow at
        // the start of the flash, below the bootloader.
        place(0x20000000, base);
        const std::uint32_t storage = base + gap + 64;
        if (!header(0x20000000, storage, FlashStart())) return false;
        place(0x1, storage);
        const std::uint32_t flash = FlashStart();
        place(0x400, flash);
        if (!header(0x400, flash + 64, 0)) return false;
        place(0x200, flash + 64);
        return true;
    }
    if (ids == 0xC0 || ids == 0x20000001 || ids == 0x40000002) {
        placed_ = true;
        place(headerIds, base);
        const std::uint32_t storage = base + gap + 64;
        if (!header(headerIds, storage, 0)) return false;
        place(ids & ~headerIds, storage);
        return true;
    }
    ReportError(kFnPlaceImages, kErrorInvalidImageCombination);
    return false;
}

bool TransferView::UnplaceImages() {
    CTarnwickDoc& document = context_.document;
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t id = 1u << bit;
        if ((placedMask_ & id) == 0 || !CTarnwickDoc::IsHeaderPartId(id)) continue;
        ImagePart* headerPart = document.FindPart(id);
        if (headerPart == nullptr) continue;
        headerPart->SetAddress(0);
        if (PrepareImageHeader(*headerPart, 0, kNoNextHeader) != 1) return false;
        if (ImagePart* data = document.FindPart(CTarnwickDoc::DataPartOfHeader(id)))
            data->SetAddress(0);
    }
    return true;
}

std::uint32_t TransferView::PlaceAndChooseComponents(bool fromCommandLine, std::uint32_t& mask) {
    CTarnwickApp& app = context_.app;
    CTarnwickDoc& document = context_.document;
    placed_ = false;
    if (FindUnplacedHeaders()) {
        // A placement that stopped half-way has set placed_ already and is
        // taken back like a complete one.
        if (!PlaceImages()) return 0x6F;
        placed_ = true;
    }

    mask = document.PresentMask();
    // The transfer into a file writes what the window's command writes unless
    // a component keyword asks for less: its default filter (-ALL) would
    // refuse documents the window writes, such as the 0x40/0x80 pair alone.
    const bool keywordFilter = app.batchComponentsGiven || !IsToFileMode();
    if (fromCommandLine && keywordFilter) {
        mask &= app.batchComponents;
        // The overflow of a split Windows CE image (0x200 with its header
        // 0x400) is the rest of that image: the panel's first header links to
        // it, so it goes wherever the image goes, whatever the component
        // keyword was written for.
        if ((mask & 0x1) != 0) mask |= document.PresentMask() & kSplitOverflow;
    } else if (!fromCommandLine && (mask & kConfigPartId) != 0) {
        const auto chosen = context_.choices.ChooseComponents(mask, mask & ~kConfigPartId);
        if (!chosen) return kErrorCancelled;
        mask = *chosen;
    }
    // Components that leave no image of the document to send (-HWT given
    // for a Windows CE document, say) would erase the panel and write
    // nothing, and then report success: refuse them before anything is done.
    if ((mask & ~kConfigPartId) == 0) return kErrorInvalidImageCombination;
    return 0;
}

void TransferView::TakeBackAndClose() {
    // A document never keeps the addresses it was given for this run,
    // whichever step failed after the placement.
    if (placed_) {
        UnplaceImages();
        placed_ = false;
    }
    ThePort().Close();
}

bool TransferView::DoTransfer(bool fromCommandLine) {
    CTarnwickApp& app = context_.app;
    CTarnwickDoc& document = context_.document;
    Log& log = GetLog();
    const bool toFile = IsToFileMode();

    // The transfer file takes its name only when the transfer succeeded: a
    // half-written or empty one would look like a result and could be
    // programmed into panels, and an older file of that name must survive.
    TransferFileWriter transferFile;
    struct TransferFileScope {
        ~TransferFileScope() { SetTransferFile(nullptr); }
    } transferFileScope;

    const auto fail = [this](std::uint32_t code) {
        if (code != 0) ReportError(kFnDoTransfer, code);
        TakeBackAndClose();
        return false;
    };

    if (toFile) {
        if (!transferFile.Create(TransferFileName())) return fail(0);
        SetTransferFile(&transferFile.GetFile());
    }

    log.AppendLog(Text(kTextTransferRunning), kLogBlack, kLogNormal);

    if (!ConnectPanel()) return fail(0x65);
    LogDeviceInfo();

    if (toFile && WriteTransferFileHeader(transferFile.GetFile()) != 1) {
        // A transfer file that cannot take its header block is as broken as
        // one that cannot take an image: the disk refused the bytes.
        ReportError(kFnFlashProgramming, 0x57);
        return fail(0x73);
    }

    if (!toFile && (document.HardwareType() & HardwareType()) == 0) return fail(RefuseOtherPanelType());

    if (ValidDataPresent() && FirstImageType() != 0x80000000 && app.impexMode == 0) {
        const std::uint32_t panelMajor = FirstImageCeMajor();
        const std::uint32_t documentMajor = document.CeVersionMajor();
        // A panel below version 3 may be brought to exactly 3; no other raise
        // of the major version is possible.
        if (panelMajor < documentMajor && (panelMajor >= 3 || documentMajor != 3))
            return fail(kErrorUpgradeNotPossible);
    }

    std::uint32_t mask = 0;
    if (const std::uint32_t refused = PlaceAndChooseComponents(fromCommandLine, mask)) return fail(refused);

    // Parts that would overwrite each other or the bootloader, run past the
    // flash or link their headers in a loop leave the panel broken (or the
    // transfer file wrong) however the run goes: refused before the first
    // erase, write or comparison, and the temporary transfer file is taken
    // away again, so the chosen name never appears.
    const PlacementVerdict placement = CheckPlacement(PartsAsPlaced(document, mask), FlashBoundsOf(TheDeviceInfo()));
    if (!placement.Accepted()) {
        failureText_ = PlacementRefusalText(placement);
        ReportError(kFnPlaceImages, kErrPlacementRefused);
        return fail(0x6F);
    }

    // The production record's begun line is on disk before the panel is
    // touched; a panel that cannot get one is left alone.
    if (!toFile && CurrentBay().beforeFirstChange) {
        const std::string refused = CurrentBay().beforeFirstChange();
        if (!refused.empty()) {
            failureText_ = refused;
            return fail(0);
        }
    }

    const bool erase = app.eraseFlash != 0;
    const CompareMethod skipMethod = app.skipMethod;
    std::uint32_t leftOut = 0;
    bool changed = false;
    const bool ran = RunBayWorker(
        context_.status,
        [&document, mask, erase, &leftOut, &changed, skipMethod](StatusDialog& dialog) {
            return DownloadWorker(dialog, document, mask, erase, &leftOut, &changed, skipMethod);
        },
        WorkerLaunch{kFnDownloadLauncher, 0x72, std::nullopt});
    panelLeftIncomplete_ = !ran && changed;
    const unsigned leftOutText = skipMethod == CompareMethod::Exact ? kTextLeftOutReadBack : kTextLeftOut;
    for (const ImageUnit& image : ImageUnitsOf(document, leftOut))
        log.AppendLog(FormatText(Text(leftOutText), {std::int64_t{image.ShownId()}}), kLogBlack, kLogNormal);
    if (!ran) return fail(0x73);

    if (toFile && !transferFile.Commit()) {
        ReportError(kFnFlashProgramming, 0x57);
        return fail(0x73);
    }

    // Erasing only what it writes, a run leaves the rest of the panel as it
    // was: say which images it did write.
    if (!erase && !toFile)
        for (const ImageUnit& image : ImageUnitsOf(document, mask & ~leftOut))
            log.AppendLog(FormatText(Text(kTextWritten), {std::int64_t{image.ShownId()}}), kLogBlack, kLogNormal);
    TakeBackAndClose();
    log.AppendLog(Text(kTextOk), kLogBlack, kLogNormal);
    return true;
}

TransferOutcome TransferView::OnTransfer() {
    CTarnwickApp& app = context_.app;
    CTarnwickDoc& document = context_.document;
    const bool fromCommandLine = app.batchCommand != kNoBatchCommand;
    if (fromCommandLine && !document.OnOpenDocument(app.batchFile)) return TransferOutcome::NotStarted;
    if (document.PresentMask() == 0) return TransferOutcome::NotStarted;

    Log& log = GetLog();
    panelLeftIncomplete_ = false;
    if (!DoTransfer(fromCommandLine)) {
        LogPortProblem(log);
        ShowFailure();
        // Said before the closing line, which stays the last as ever.
        if (panelLeftIncomplete_) AppendErrorLine(log, Text(kTextPanelIncomplete));
        AppendErrorLine(log, Text(kTextTransferAborted));
        return TransferOutcome::Failed;
    }
    AppendErrorLine(log, Text(kTextBootAfterwards) + "\r\n");
    return TransferOutcome::Done;
}

}  // namespace tarnwick
