/*
 * Reads what a connected panel is and holds without writing to it. The hardware fields are copied
 * from the connection's DeviceInfo, and the sector table is condensed into runs. The header chain
 * is then walked from the image area start, and each image's stored bytes are checked against its
 * header's CRC. IdentityLines turns the result into log lines. TransferView::OnIdentify connects
 * in look-only mode and runs IdentifyWorker on the bay worker. It closes the port on every path
 * and logs the lines, with mismatching checksums in red.
 */
#include "transfer/identify.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "app/error_codes.h"
#include "app/error_state.h"
#include "app/message_format.h"
#include "app/string_table.h"
#include "document/tarnwick_doc.h"
#include "link/bay_worker.h"
#include "link/bootloader.h"
#include "link/device_info.h"
#include "link/serial_port.h"
#include "ports/log.h"
#include "ports/progress.h"
#include "ports/status_dialog.h"
#include "transfer/flash_programming.h"
#include "transfer/transfer_view.h"

namespace tarnwick {
namespace {

constexpr unsigned kTextHardwareType = 11101;
constexpr unsigned kTextFlash = 11102;
constexpr unsigned kTextSectors = 11103;
constexpr unsigned kTextLoader = 11104;
constexpr unsigned kTextImageArea = 11105;
constexpr unsigned kTextImageCount = 11106;
constexpr unsigned kTextImage = 11107;
constexpr unsigned kTextImageVersions = 11108;
constexpr unsigned kTextChecksumRight = 11109;
constexpr unsigned kTextChecksumWrong = 11110;
constexpr unsigned kTextChecksumLine = 11261;
constexpr unsigned kTextIdentifyRunning = 11100;
constexpr unsigned kTextIdentifyAborted = 11111;
constexpr unsigned kTextIdentifyCaption = 11120;
constexpr unsigned kTextReadingInfo = 10056;
constexpr unsigned kTextOk = 11012;

// Only adjacent sectors merge: sizes 8K ×8 then 64K ×63 give {8, 8192} and {63, 65536}, while 8K,
// 64K, 8K gives three runs.
std::vector<SectorRun> SectorRuns(const DeviceInfo& info) {
    std::vector<SectorRun> runs;
    for (unsigned k = 0; k < info.sectorCount; ++k) {
        if (!runs.empty() && runs.back().size == info.sectorSize[k]) {
            ++runs.back().count;
        } else {
            runs.push_back(SectorRun{1, info.sectorSize[k]});
        }
    }
    return runs;
}

// A family-0x10 panel keeps its images anywhere from the flash start up to
// the bootloader; a family-0xFE0 panel in the image region of its type.
std::uint32_t ImageAreaSize(const DeviceInfo& info) {
    // For a family-0x10 panel, the size runs from the image area start up to the bootloader start.
    if (PanelFamily(info.hardwareType) == kFamily10) return info.LoaderStart() - info.ImageAreaStart();
    return info.ImageRegionSize(info.hardwareType);
}

// Integer division drops any remainder: 1536 bytes show as 1.
std::int64_t Kb(std::uint32_t bytes) { return std::int64_t{bytes} / 1024; }

std::string ChecksumLine(bool matches) {
    return FormatText(Text(kTextChecksumLine), {Text(matches ? kTextChecksumRight : kTextChecksumWrong)});
}

}  // namespace

bool ReadPanelIdentity(BootLink& link, const DeviceInfo& info, Progress* progress,
                       PanelIdentity& identity) {
    // The identity is cleared first, so entries from an earlier call never remain; on failure it
    // holds the images read so far.
    identity = PanelIdentity{};
    identity.hardwareType = info.hardwareType;
    identity.typeName = PanelTypeName(info.hardwareType);
    identity.bootloaderVersion = info.BootloaderVersion();
    identity.bootloaderDate = info.BootloaderDate(link);
    identity.flashStart = info.flashStart;
    identity.flashSize = info.flashSize;
    identity.loaderStart = info.LoaderStart();
    identity.loaderSize = info.loaderSize;
    identity.imageAreaStart = info.ImageAreaStart();
    identity.imageAreaSize = ImageAreaSize(info);
    identity.sectors = SectorRuns(info);
    identity.validData = info.validData;

    // The whole chain, also past an image whose checksum does not match
    // (the connection's directory ends there): a technician wants to see
    // what is damaged. A chain that leaves the flash, comes back to a header
    // already read or grows beyond any real panel's ends.
    std::set<std::uint32_t> seen;
    std::uint32_t address = identity.imageAreaStart;
    // The walk stops at the chain limit, at a record that would leave the flash, or when the set
    // already holds the address, since insert then reports it as not new.
    while (identity.images.size() < kMaxHeaderChain && InFlash(info, address, kHeaderRecordSize) &&
           seen.insert(address).second) {
        if (progress != nullptr && progress->IsCancelled()) {
            ReportError(kFnIdentifyWorker, kErrorCancelled);
            return false;
        }
        DeviceInfo::HeaderRecord bytes{};
        if (link.ReadMemory(address, kHeaderRecordSize, bytes.data()) != 0) {
            ReportError(kFnIdentifyWorker, 0x55);
            return false;
        }
        PanelImageEntry entry;
        entry.headerAddress = address;
        entry.record = ImageHeaderRecord::Decode(bytes.data());
        // A record without the magic, such as erased flash, ends the chain without an error.
        if (entry.record.magic != kHeaderMagic) break;
        const std::size_t index = identity.images.size();
        // A record identical to the one at the same position of the connection's directory skips
        // the panel checksum request.
        if (index < info.directory.size() && info.directory[index] == bytes) {
            // The connection has checked this one already.
            entry.checksumMatches = true;
        } else if (InFlash(info, entry.record.StorageAddress, entry.record.StoredSize)) {
            std::uint16_t crc = 0;
            if (link.MemoryChecksum(entry.record.StorageAddress, entry.record.StoredSize, &crc) != 0) {
                ReportError(kFnIdentifyWorker, 0x51);
                return false;
            }
            entry.checksumMatches = crc == entry.record.StoredCrc;
        }
        identity.images.push_back(entry);
        address = entry.record.NextHeaderAddress;
        // A next address of 0 marks the last header.
        if (address == 0) break;
    }
    return true;
}

std::string SectorLayoutText(const std::vector<SectorRun>& runs) {
    std::string text;
    for (const SectorRun& run : runs) {
        if (!text.empty()) text += ", ";
        text += std::to_string(run.count) + " x " + std::to_string(run.size / 1024) + " KB";
    }
    return text;
}

std::string BootloaderDateText(std::uint32_t date) {
    char text[16];
    // The hex digits are printed as they stand: 0x15032004 gives "15.03.2004".
    std::snprintf(text, sizeof text, "%02x.%02x.%04x", (date >> 24) & 0xFF, (date >> 16) & 0xFF,
                  date & 0xFFFF);
    return text;
}

std::string BootloaderDateIso(std::uint32_t date) {
    // The date's hex digits read as decimal ones (0x24121999 is 24.12.1999).
    for (int shift = 0; shift < 32; shift += 4)
        if (((date >> shift) & 0xF) > 9) return {};
    const auto decimal = [](std::uint32_t bcd) {
        unsigned value = 0;
        // Each hex digit is read as a decimal one; for a one-byte field the upper digits are zero,
        // so 0x15 gives 15.
        for (int shift = 12; shift >= 0; shift -= 4) value = value * 10 + ((bcd >> shift) & 0xF);
        return value;
    };
    const unsigned day = decimal((date >> 24) & 0xFF), month = decimal((date >> 16) & 0xFF),
                   year = decimal(date & 0xFFFF);
    // The value 1 gives day 0 and is rejected here. 0x15032004 passes as day 15, month 3, year
    // 2004 and prints as "2004-03-15".
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, month, day);
    return text;
}

std::vector<std::string> IdentityLines(const PanelIdentity& id) {
    std::vector<std::string> lines;
    lines.push_back(FormatText(Text(kTextHardwareType), {std::int64_t{id.hardwareType}}));
    lines.push_back(FormatText(Text(kTextFlash), {std::int64_t{id.flashStart}, Kb(id.flashSize)}));
    lines.push_back(FormatText(Text(kTextSectors), {SectorLayoutText(id.sectors)}));
    lines.push_back(FormatText(Text(kTextLoader), {std::int64_t{id.loaderStart}, Kb(id.loaderSize)}));
    lines.push_back(
        FormatText(Text(kTextImageArea), {std::int64_t{id.imageAreaStart}, Kb(id.imageAreaSize)}));
    lines.push_back(FormatText(Text(kTextImageCount), {static_cast<std::int64_t>(id.images.size())}));
    // Each image adds three lines, numbered from 1: place and sizes, versions, then the checksum
    // line.
    for (std::size_t i = 0; i < id.images.size(); ++i) {
        const ImageHeaderRecord& r = id.images[i].record;
        lines.push_back(FormatText(Text(kTextImage),
                                   {static_cast<std::int64_t>(i + 1), std::int64_t{r.ImageType},
                                    std::int64_t{CTarnwickDoc::DataPartId(r.ImageType)},
                                    std::int64_t{id.images[i].headerAddress},
                                    std::int64_t{r.StorageAddress}, std::int64_t{r.StoredSize},
                                    std::int64_t{r.SourceSize}}));
        lines.push_back(FormatText(Text(kTextImageVersions),
                                   {std::int64_t{r.CeVersionMajor}, std::int64_t{r.CeVersionMinor},
                                    FormatVersionWord(r.CeImageVersion), FormatVersionWord(r.AppVersion)}));
        lines.push_back(ChecksumLine(id.images[i].checksumMatches));
    }
    return lines;
}

bool IdentifyWorker(StatusDialog& dialog, PanelIdentity& identity) {
    dialog.SetCaption(Text(kTextIdentifyCaption));
    dialog.HideProgress();
    dialog.SetText(Text(kTextReadingInfo));
    return ReadPanelIdentity(TheLink(), TheDeviceInfo(), &dialog, identity);
}

TransferOutcome TransferView::OnIdentify(PanelIdentity* result) {
    Log& log = GetLog();
    log.AppendLog(Text(kTextIdentifyRunning), kLogBlack, kLogNormal);
    PanelIdentity identity;
    // LookOnly connects without preparing any write.
    bool done = ConnectPanel(PanelJob::LookOnly);
    if (!done) {
        ReportError(kFnDoIdentify, 0x65);
    } else {
        LogDeviceInfo();
        done = RunBayWorker(
            context_.status,
            [&identity](StatusDialog& dialog) { return IdentifyWorker(dialog, identity); },
            WorkerLaunch{kFnIdentifyLauncher, 0x72, std::nullopt});
        // A failed worker is recorded under the identify function, on top of whatever the worker
        // itself recorded.
        if (!done) ReportError(kFnDoIdentify, 0x73);
    }
    // On every path, as the download and the verify do: a connect worker
    // that ended by an exception may have left the port open.
    ThePort().Close();
    if (!done) {
        LogPortProblem(log);
        ShowFailure();
        AppendErrorLine(log, Text(kTextIdentifyAborted));
        return TransferOutcome::Failed;
    }
    // A damaged image stands out as the differences of a verify do.
    const std::string damaged = ChecksumLine(false);
    for (const std::string& line : IdentityLines(identity))
        log.AppendLog(line, line == damaged ? kLogRed : kLogBlack, kLogNormal);
    log.AppendLog(Text(kTextOk), kLogBlack, kLogNormal);
    // The result is only filled on success; on failure the caller's value is left as it was.
    if (result != nullptr) *result = std::move(identity);
    return TransferOutcome::Done;
}

}  // namespace tarnwick
