// The upload: the panel's chain of image headers and their images, and on
// request its configuration data, read back into a new document.
#include <algorithm>
#include <set>
#include <vector>

#include "app/error_codes.h"
#include "app/error_state.h"
#include "app/file.h"
#include "app/message_format.h"
#include "app/string_table.h"
#include "app/tarnwick_app.h"
#include "codec/crc16.h"
#include "document/image_header.h"
#include "document/tarnwick_doc.h"
#include "link/bay_worker.h"
#include "link/bootloader.h"
#include "link/device_info.h"
#include "link/serial_port.h"
#include "ports/log.h"
#include "transfer/transfer_view.h"

namespace tarnwick {
namespace {

// Text numbers looked up through Text(): the progress caption, the status lines shown while
// reading and while checking, and the log lines of the upload.
constexpr unsigned kTextUploadCaption = 10051;
constexpr unsigned kTextTransferring = 10059;
constexpr unsigned kTextChecking = 10060;
constexpr unsigned kTextOk = 11012;
constexpr unsigned kTextUploadAborted = 11022;
constexpr unsigned kTextUploadRunning = 11025;
constexpr unsigned kTextChecksum = 11036;

// Bytes asked of the panel per ReadMemory call and the size of the read buffer; a 40000-byte part
// takes three reads of 16384, 16384 and 7232 bytes.
constexpr std::uint32_t kPiece = 16384;

}  // namespace

// Reads length bytes at address into a new part's file, piece by piece, then has the panel
// checksum the same range and compares. Only a match lets the record be decoded and the header and
// data parts be filled from it. The data part gets only its place here; UploadPartData reads its
// bytes later.
bool UploadHeader(StatusDialog& dialog, CTarnwickDoc& document, std::uint32_t address,
                  std::uint32_t length, std::uint32_t& next) {
    ImagePart* header = document.AddPart();
    if (header == nullptr) {
        ReportError(kFnUploadHeader, kErrorFileWrite);
        return false;
    }
    File& file = header->GetFile();
    file.Seek(0);
    dialog.SetText(Text(kTextTransferring));

    // n is at most min(length, kPiece), so every read fits this buffer even when length is below
    // one piece.
    std::vector<std::uint8_t> piece(std::min(length, kPiece));
    // The CRC is carried from piece to piece, so it ends as one CRC over all length bytes, the
    // same range the panel's MemoryChecksum covers.
    std::uint16_t crc = kCrcInit;
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t n = std::min(length - done, kPiece);
        if (TheLink().ReadMemory(address + done, n, piece.data()) != 0) {
            ReportError(kFnUploadHeader, 0x57);
            return false;
        }
        crc = Crc16(piece.data(), n, crc);
        if (!file.Write(piece.data(), n)) {
            ReportError(kFnUploadHeader, kErrorFileWrite);
            return false;
        }
        dialog.AddProgress(n);
        // Checked after each piece, so a cancel takes effect within one piece of reading.
        if (dialog.IsCancelled()) {
            ReportError(kFnUploadHeader, kErrorCancelled);
            return false;
        }
        done += n;
    }

    dialog.SetText(Text(kTextChecking));
    std::uint16_t panelCrc = 0;
    if (TheLink().MemoryChecksum(address, length, &panelCrc) != 0) {
        ReportError(kFnUploadHeader, 0x51);
        return false;
    }
    if (panelCrc != crc) {
        ReportError(kFnUploadHeader, kErrorDeviceChecksum);
        return false;
    }
    dialog.SetText(std::string());

    // The record is read back from the file because the buffer holds only the last piece once
    // length exceeds kPiece; a length below the record size fails here as a short read.
    std::uint8_t bytes[kImageHeaderRecordSize];
    if (file.Seek(0) != 0 ||
        file.Read(bytes, sizeof bytes) != static_cast<std::int64_t>(sizeof bytes)) {
        ReportError(kFnUploadHeader, kErrorFileRead);
        return false;
    }
    file.Flush();
    const ImageHeaderRecord record = ImageHeaderRecord::Decode(bytes);

    // The header part may move when the data part is added: fill it first.
    header->SetId(CTarnwickDoc::HeaderPartId(record.ImageType));
    header->SetSize(static_cast<std::uint32_t>(kImageHeaderRecordSize));
    header->SetAddress(address);
    header->SetChecksum(crc);

    ImagePart* data = document.AddPart();
    if (data == nullptr) {
        ReportError(kFnUploadHeader, kErrorFileWrite);
        return false;
    }
    // The data part's id, place and size all come from the header just read, not from the
    // document.
    data->SetId(CTarnwickDoc::DataPartId(record.ImageType));
    // The image occupies its stored bytes in the flash; what follows them
    // belongs to something else (or lies beyond the end of the flash).
    data->SetSize(record.StoredSize);
    data->SetAddress(record.StorageAddress);

    // Each header overwrites these document values, so after a chain of three headers they hold
    // those of the third.
    document.SetCeImageVersion(record.CeImageVersion);
    document.SetAppVersion(record.AppVersion);
    document.SetCeVersionMajor(record.CeVersionMajor);
    document.SetCeVersionMinor(record.CeVersionMinor);
    document.SetAuxValue(record.AuxValue);
    document.SetImageAreaSize(record.ImageAreaSize);
    document.SetStoredTotal(record.ImageAreaSize);
    document.SetHardwareType(HardwareType());

    // A next address of 0 ends the chain in UploadWorker.
    next = record.NextHeaderAddress;
    return true;
}

// Reads an existing part's Size bytes from its Address in the same pieces as UploadHeader and
// checks them against the panel's checksum. An id the document lacks is recorded as a read
// failure.
bool UploadPartData(StatusDialog& dialog, CTarnwickDoc& document, std::uint32_t id) {
    ImagePart* part = document.FindPart(id);
    if (part == nullptr) {
        ReportError(kFnUploadPartData, kErrorFileRead);
        return false;
    }
    const std::uint32_t size = part->Size();
    std::uint32_t address = part->Address();
    std::uint32_t remaining = size;
    std::uint16_t crc = kCrcInit;
    File& file = part->GetFile();
    file.Seek(0);
    dialog.SetText(Text(kTextTransferring));

    std::vector<std::uint8_t> piece(kPiece);
    while (remaining > 0) {
        const std::uint32_t n = std::min(remaining, kPiece);
        if (TheLink().ReadMemory(address, n, piece.data()) != 0) {
            ReportError(kFnUploadPartData, 0x57);
            return false;
        }
        crc = Crc16(piece.data(), n, crc);
        if (!file.Write(piece.data(), n)) {
            // The temporary file is full: the part would not hold the image.
            ReportError(kFnUploadPartData, kErrorFileWrite);
            return false;
        }
        dialog.AddProgress(n);
        if (dialog.IsCancelled()) {
            ReportError(kFnUploadPartData, kErrorCancelled);
            return false;
        }
        address += n;
        remaining -= n;
    }

    dialog.SetText(Text(kTextChecking));
    std::uint16_t panelCrc = 0;
    // The part's own address, since the loop moved address past the end.
    if (TheLink().MemoryChecksum(part->Address(), size, &panelCrc) != 0) {
        ReportError(kFnUploadPartData, 0x51);
        return false;
    }
    if (panelCrc != crc) {
        ReportError(kFnUploadPartData, kErrorDeviceChecksum);
        return false;
    }
    // The checksum is stored only once the panel has confirmed it.
    part->SetChecksum(crc);
    dialog.SetText(std::string());
    file.Flush();
    return true;
}

// Works in three steps: the configuration part's place (when mask asks for it), the header chain
// from ImageAreaStart, then the bytes of every data part in ascending bit order. The first failure
// ends the upload with a record under this function's code.
bool UploadWorker(StatusDialog& dialog, CTarnwickDoc& document, std::uint32_t mask) {
    if (mask != 0) {
        // mask is the part id itself here; the part spans from FirstAreaEnd over
        // SpaceAfterFirstArea.
        ImagePart* config = document.AddPart();
        if (config == nullptr) {
            ReportError(kFnUploadWorker, 0x77);
            return false;
        }
        config->SetId(mask);
        config->SetSize(SpaceAfterFirstArea());
        config->SetAddress(FirstAreaEnd());
    }

    // The chain ends at a next address of 0. A damaged panel may hold a chain
    // that comes back on itself or never ends: it is followed only as far as
    // a panel can hold headers, and never to an address read before.
    std::set<std::uint32_t> seen;
    std::uint32_t address = ImageAreaStart();
    do {
        // The size is checked before the insert, so at most kMaxHeaderChain headers are read. A
        // chain A→B→A fails on its third step, when A is inserted again.
        if (seen.size() >= kMaxHeaderChain || !seen.insert(address).second) {
            ReportError(kFnUploadWorker, kErrHeaderChainBroken);
            return false;
        }
        std::uint32_t next = 0;
        if (!UploadHeader(dialog, document, address, kImageHeaderRecordSize, next)) {
            ReportError(kFnUploadWorker, 0x77);
            return false;
        }
        address = next;
    } while (address != 0);

    std::uint16_t headerCount = 0;
    // Header parts are left out because their bytes were read with the chain. The total therefore
    // counts only the bytes of the data parts and the configuration part.
    const std::uint32_t dataMask =
        (mask | document.PresentMask()) & ~document.PresentHeaderMask(headerCount);
    dialog.SetTotal(document.TotalSize(dataMask));
    dialog.SetCaption(Text(kTextUploadCaption));
    dialog.ShowProgress();

    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t id = 1u << bit;
        if ((dataMask & id) == 0) continue;
        if (!UploadPartData(dialog, document, id)) {
            ReportError(kFnUploadWorker, 0x79);
            return false;
        }
    }
    return true;
}

// Starts a new document, connects for an upload, picks the components and runs UploadWorker behind
// the status dialog. The port is closed on every path that got past the new document.
int TransferView::DoUpload(bool fromCommandLine) {
    CTarnwickApp& app = context_.app;
    CTarnwickDoc& document = context_.document;
    if (!document.OnNewDocument()) return kUploadNotStarted;
    Log& log = GetLog();
    log.AppendLog(Text(kTextUploadRunning), kLogBlack, kLogNormal);

    // A code of 0 adds no record of its own and leaves the failures recorded before it.
    const auto fail = [](std::uint32_t code) {
        if (code != 0) ReportError(kFnDoUpload, code);
        ThePort().Close();
        return kUploadFailed;
    };

    if (!ConnectPanel(PanelJob::Upload)) return fail(0x65);
    LogDeviceInfo();
    if (ValidDataPresent())
        log.AppendLog(FormatText(Text(kTextChecksum), {std::int64_t{FirstImageChecksum()}}),
                      kLogBlack, kLogNormal);

    std::uint32_t mask = 0;
    if (fromCommandLine) {
        // The command line takes the configuration part only when all components were asked for;
        // otherwise it reads the images alone.
        mask = app.batchComponents == kComponentsAll ? kConfigPartId : 0;
    } else {
        // The dialog path refuses a panel without valid data before asking anything.
        if (!ValidDataPresent()) return fail(kErrorNoValidPanelData);
        const auto chosen = context_.choices.ChooseComponents(kConfigPartId, 0);
        if (!chosen) return fail(kErrorCancelled);
        // Only the configuration bit can pass from the choice into the mask.
        mask = *chosen & kConfigPartId;
    }

    // document is captured by reference, so the worker fills this command's document; mask is
    // copied.
    const bool ran = RunBayWorker(
        context_.status,
        [&document, mask](StatusDialog& dialog) { return UploadWorker(dialog, document, mask); },
        WorkerLaunch{kFnUploadLauncher, 0x76, std::nullopt});
    if (!ran) return fail(0x75);

    ThePort().Close();
    // Marked modified so the uploaded content counts as unsaved.
    document.SetModifiedFlag(true);
    document.LogImageVersions();
    log.AppendLog(Text(kTextOk), kLogBlack, kLogNormal);
    return kUploadDone;
}

// Maps DoUpload's result to an outcome. On a failure the port's problem line is logged first, then
// the failure and the closing line.
TransferOutcome TransferView::OnUpload() {
    CTarnwickApp& app = context_.app;
    const bool fromCommandLine = app.batchCommand != kNoBatchCommand;
    const int result = DoUpload(fromCommandLine);
    if (result == kUploadFailed) {
        Log& log = GetLog();
        LogPortProblem(log);
        ShowFailure();
        AppendErrorLine(log, Text(kTextUploadAborted));
        return TransferOutcome::Failed;
    }
    if (result == kUploadNotStarted) return TransferOutcome::NotStarted;
    // Only a complete upload is saved: a failed one never replaces the file.
    if (fromCommandLine && !context_.document.OnSaveDocument(app.batchFile))
        return TransferOutcome::Failed;
    return TransferOutcome::Done;
}

}  // namespace tarnwick
