/*
 * Puts image data into a panel's flash over the boot link or, in the to-file mode, into a transfer
 * file laid out like the flash behind a 128-byte header block. DownloadImage reads the image file
 * in pieces. For each piece it first calls EraseRange, which erases only the sectors not yet
 * marked erased in the shared DeviceInfo. It then writes the piece and finally compares the
 * panel's checksum. PrepareImageHeader patches a header record in the part's file before that
 * record is downloaded. The mode flag and transfer file live on the current bay, so each bay's
 * download keeps its own.
 */
#include "transfer/flash_programming.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/error_codes.h"
#include "app/error_state.h"
#include "app/file.h"
#include "app/le_bytes.h"
#include "app/string_table.h"
#include "codec/crc16.h"
#include "document/image_part.h"
#include "link/bay.h"
#include "link/bootloader.h"
#include "link/device_info.h"
#include "ports/progress.h"

namespace tarnwick {
namespace {

constexpr std::uint32_t kFnEraseRange = 0x0D;
constexpr std::uint32_t kFnDownload = 0x34;
constexpr std::uint32_t kFnPrepareHeader = 0x41;

// Each read, erase, cancel check and write handles at most this many bytes, which bounds the
// buffer and sets how often progress moves.
constexpr std::uint32_t kPiece = 16384;
// File offsets of the transfer file start after this block; WriteTransferFileHeader fills it and
// WriteToTransferFile skips it.
constexpr std::size_t kTransferHeaderSize = 128;

constexpr unsigned kTextErasing = 10058;
constexpr unsigned kTextTransferring = 10059;

// A null progress never counts as cancelled, so callers may pass none.
bool Cancelled(const Progress* progress) { return progress != nullptr && progress->IsCancelled(); }

}  // namespace

// The mode and the file belong to the bay whose download runs.
void SetToFileMode(bool on) { CurrentBay().toFileMode = on; }
bool IsToFileMode() { return CurrentBay().toFileMode; }
void SetTransferFile(File* file) { CurrentBay().transferFile = file; }
File* TransferFile() { return CurrentBay().transferFile; }

bool InFlash(const DeviceInfo& info, std::uint32_t address, std::uint32_t count) {
    // The end is summed in 64 bits so a range cannot wrap past zero: address 0xFFFF0000 with count
    // 0x20000 would give 0x10000 in 32 bits and wrongly pass.
    return address >= info.flashStart &&
           std::uint64_t{address} + count <= std::uint64_t{info.flashStart} + info.flashSize;
}

SectorSpan TouchedSectors(const DeviceInfo& info, std::uint32_t address, std::uint32_t count) {
    const std::uint64_t end = std::uint64_t{address} + count;
    const auto sectorEnd = [&info](unsigned k) {
        return std::uint64_t{info.sectorStart[k]} + info.sectorSize[k];
    };
    SectorSpan span;
    // The first sector holding address starts the span, and the span grows while the current last
    // sector ends before the range does. With sectors of 0x2000 at 0 and 0x2000, address 0x1000
    // and count 0x2000 (end 0x3000) give 0…1. If no sector holds address, the default span is left
    // empty.
    for (unsigned k = 0; k < info.sectorCount; ++k) {
        if (info.sectorStart[k] <= address && address < sectorEnd(k)) {
            span.first = span.last = k;
            while (span.last + 1u < info.sectorCount && sectorEnd(span.last) < end) ++span.last;
            break;
        }
    }
    return span;
}

int EraseRange(std::uint32_t address, std::uint32_t count, Progress* progress) {
    DeviceInfo& info = TheDeviceInfo();
    if (!InFlash(info, address, count)) {
        ReportError(kFnEraseRange, kErrorInvalidAddress);
        return 1;
    }
    const SectorSpan span = TouchedSectors(info, address, count);
    // An address equal to the flash end passes InFlash with count 0 but lies in no sector.
    if (span.Empty()) return 0;  // the very end of the flash: nothing touched

    for (unsigned k = span.first; k <= span.last; ++k) {
        // The erased flag stops a later piece in the same sector from erasing bytes an earlier
        // piece already wrote there.
        if (!info.sectorErased[k]) {
            if (TheLink().EraseSector(info.sectorStart[k]) != 0) {
                ReportError(kFnEraseRange, 0x56);
                return 1;
            }
            // The flag is set only after the panel confirms the erase, so a failed sector is tried
            // again on the next call.
            info.sectorErased[k] = true;
        }
        if (Cancelled(progress)) {
            ReportError(kFnEraseRange, kErrorCancelled);
            return 1;
        }
    }
    return 0;
}

int EraseFlash(Progress* progress) {
    if (progress != nullptr) {
        progress->HideProgress();
        progress->SetText(Text(kTextErasing));
    }
    const DeviceInfo& info = TheDeviceInfo();
    // The image region is erased first, then the part of the flash below the bootloader.
    if (EraseRange(info.ImageAreaStart(), info.ImageRegionSize(info.hardwareType), progress) != 0) {
        ReportError(kFnDownload, 0x56);
        return 1;
    }
    const std::uint32_t loaderStart = info.LoaderStart();
    // The lower range exists only when the flash starts below the loader; its length is the gap
    // between the two.
    if (info.flashStart < loaderStart &&
        EraseRange(info.flashStart, loaderStart - info.flashStart, progress) != 0) {
        ReportError(kFnDownload, 0x56);
        return 1;
    }
    return 0;
}

int DownloadImage(ImagePart& image, Progress* progress) {
    File& file = image.GetFile();
    const bool toFile = IsToFileMode();
    std::uint32_t remaining = image.Size();
    std::uint32_t address = image.Address();
    // An empty image needs no seek and runs no loop, so it goes straight to the checksum check.
    if (remaining > 0 && file.Seek(0) != 0) {
        ReportError(kFnDownload, kErrorFileRead);
        return 1;
    }
    if (progress != nullptr) {
        progress->ShowProgress();
        progress->SetText(Text(kTextTransferring));
    }
    std::vector<std::uint8_t> piece(kPiece);
    while (remaining > 0) {
        // The last piece is shorter: 40000 bytes go as 16384, 16384 and 7232.
        const std::uint32_t n = std::min(remaining, kPiece);
        if (file.Read(piece.data(), n) != static_cast<std::int64_t>(n)) {
            ReportError(kFnDownload, kErrorFileRead);
            return 1;
        }
        if (progress != nullptr) progress->AddProgress(n);
        // Erasing piece by piece touches only the sectors this image covers, so neighbouring
        // images stay intact.
        if (!toFile && EraseRange(address, n, progress) != 0) {
            ReportError(kFnDownload, 0x56);
            return 1;
        }
        if (Cancelled(progress)) {
            ReportError(kFnDownload, kErrorCancelled);
            return 1;
        }
        const int written = toFile ? WriteToTransferFile(address, n, piece.data())
                                   : TheLink().WriteMemory(address, n, piece.data());
        if (written != 0) {
            ReportError(kFnDownload, 0x57);
            return 1;
        }
        address += n;
        remaining -= n;
    }
    // The written bytes are checked only on the panel; a transfer file has no checksum to compare.
    if (!toFile && CheckImageOnPanel(image) != 0) return 1;
    if (progress != nullptr) progress->SetText(std::string());
    return 0;
}

int CheckImageOnPanel(const ImagePart& image) {
    std::uint16_t crc = 0;
    if (TheLink().MemoryChecksum(image.Address(), image.Size(), &crc) != 0) {
        ReportError(kFnDownload, 0x51);
        return 1;
    }
    if (crc != image.Checksum()) {
        ReportError(kFnDownload, kErrorDeviceChecksum);
        return 1;
    }
    return 0;
}

// Unlike the other functions here, this one returns 1 on success and 0 on failure.
int PrepareImageHeader(ImagePart& headerImage, std::uint32_t storageAddress,
                       std::uint32_t nextHeaderAddress) {
    File& file = headerImage.GetFile();
    std::uint8_t record[kHeaderRecordSize];
    if (file.Seek(0) != 0 || file.Read(record, sizeof record) != static_cast<std::int64_t>(sizeof record)) {
        ReportError(kFnPrepareHeader, kErrorFileRead);
        return 0;
    }
    // Both addresses go into the record as little-endian words before the CRC, so the checksum
    // covers the patched bytes.
    le::Put32(record + 0x0A, storageAddress);
    le::Put32(record + 0x2C, nextHeaderAddress);
    const std::uint16_t crc = Crc16(record, sizeof record, kCrcInit);
    // A record that cannot be written back would leave the part's checksum
    // describing bytes the file does not hold.
    if (file.Seek(0) != 0 || !file.Write(record, sizeof record)) return 0;
    headerImage.SetChecksum(crc);
    return 1;
}

int WriteToTransferFile(std::uint32_t address, std::uint32_t count, const std::uint8_t* data) {
    File* file = TransferFile();
    if (file == nullptr) return 1;
    const DeviceInfo& info = TheDeviceInfo();
    const std::uint32_t areaStart = info.ImageAreaStart();
    // Example: with ImageAreaStart 0x10000, address 0x10400 maps to 128 + 0x400 = 1152. Flash
    // below the area comes after the whole image region: with region size 0x40000 and FlashStart
    // 0, address 0x2000 maps to 128 + 0x40000 + 0x2000.
    std::int64_t offset = static_cast<std::int64_t>(kTransferHeaderSize);
    if (address >= areaStart) {
        offset += address - areaStart;
    } else {
        offset += std::int64_t{info.ImageRegionSize(info.hardwareType)} +
                  (std::int64_t{address} - std::int64_t{info.flashStart});
    }
    if (offset < 0) return 1;
    const std::int64_t length = file->Length();
    if (length < 0) return 1;
    if (length < offset) {
        // Extend the file to the offset; the gap holds zero bytes.
        static const std::vector<std::uint8_t> zeros(65536, 0);
        // Zeros are appended from the current end in chunks of at most 65536 bytes until the file
        // reaches offset.
        if (file->Seek(length) != length) return 1;
        for (std::int64_t left = offset - length; left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, zeros.size()));
            if (!file->Write(zeros.data(), n)) return 1;
            left -= static_cast<std::int64_t>(n);
        }
    }
    if (file->Seek(offset) != offset) return 1;
    if (count > 0 && !file->Write(data, count)) return 1;
    return 0;
}

int WriteTransferFileHeader(File& file) {
    const DeviceInfo& info = TheDeviceInfo();
    const std::uint32_t type = info.hardwareType;
    // The block is written for 0x200, 0x400 and any nonzero type whose set bits all lie within
    // 0x9E0. Other types get no block and count as success.
    const bool hasBlock = type == 0x200 || type == 0x400 ||
                          (type != 0 && (type & ~std::uint32_t{0x9E0}) == 0);
    if (!hasBlock) return 1;
    std::uint8_t block[kTransferHeaderSize];
    // Unset fields stay 0xFF; fixed bytes mark the first and last positions of the block.
    std::memset(block, 0xFF, sizeof block);
    block[0] = 0xA5;
    // Fields are little-endian 16-bit counts: the flash start in 64 KB units, the flash and loader
    // sizes in KB.
    le::Put16(block + 0x02, static_cast<std::uint16_t>(info.flashStart / 65536));
    le::Put16(block + 0x04, static_cast<std::uint16_t>(info.flashSize / 1024));
    le::Put16(block + 0x0E, static_cast<std::uint16_t>(info.loaderSize / 1024));
    le::Put16(block + 0x10, info.hardwareType);
    block[0x7F] = 0x5A;
    return file.Write(block, sizeof block) ? 1 : 0;
}

}  // namespace tarnwick
