/*
 * Identifies the panel behind a BootLink and keeps its memory layout in a DeviceInfo.
 * ConnectAndIdentify opens and synchronises the port, reads the hardware block through a pointer
 * kept at a fixed address, and hands it to InterpretBlock for type, flash and sector tables. It
 * then walks the image header chain with ReadImageDirectory. The layout accessors derive addresses
 * from hardwareType's family, loaderSize and the first directory record, so their results mean
 * something only after a successful identification or SetFromVariant. The free functions at the
 * end act on the calling thread's bay through TheDeviceInfo and TheLink.
 */
#include "link/device_info.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "app/error_codes.h"
#include "app/error_state.h"
#include "app/le_bytes.h"
#include "app/string_table.h"
#include "link/bay.h"
#include "link/bootloader.h"

namespace tarnwick {
namespace {

// Function numbers passed to ReportError, so each recorded failure names the step that gave up.
constexpr std::uint32_t kFnConnect = 0x01;
constexpr std::uint32_t kFnReadBlock = 0x17;
constexpr std::uint32_t kFnInterpret = 0x16;
constexpr std::uint32_t kFnSectorStarts = 0x26;
constexpr std::uint32_t kFnDirectory = 0x2F;
constexpr std::uint32_t kFnImageArea = 0x36;
constexpr std::uint32_t kFnDate = 0x44;

// Family 0xFE0 keeps its loader at this fixed base, with the images right after it; family 0x10
// keeps its loader just below kFlashTop10.
constexpr std::uint32_t kFe0LoaderBase = 0xBFC00000;
constexpr std::uint32_t kFlashTop10 = 0x04000000;

// Fields of an image header record this record reads.
constexpr std::size_t kRecStorageAddress = 0x0A;
// Byte offsets inside a 64-byte record, each field read little-endian.
constexpr std::size_t kRecStoredSize = 0x12;
constexpr std::size_t kRecStoredCrc = 0x18;
constexpr std::size_t kRecCeMajor = 0x1A;
constexpr std::size_t kRecNextHeader = 0x2C;
constexpr std::size_t kRecImageAreaSize = 0x30;
constexpr std::size_t kRecImageType = 0x34;

}  // namespace

int DeviceInfo::InterpretBlock(const std::uint8_t* b) {
    // Both marker bytes must match before any field is trusted; nothing is written to the record
    // on this path.
    if (b[0] != 0xA5 || b[0x7F] != 0x5A) {
        ReportError(kFnInterpret, kErrorHardwareMarkers);
        return 1;
    }
    // The low nibble is cleared, and a low byte of 0x10 or 0x20 then drops the high byte: 0x0213
    // becomes 0x0210 and then 0x0010, while 0x0FE3 stays 0x0FE0.
    std::uint16_t type = le::Get16(b + 0x10) & 0xFFF0;
    if ((type & 0xFF) == 0x10) {
        type = 0x0010;
    } else if ((type & 0xFF) == 0x20) {
        type = 0x0020;
    }
    hardwareType = type;
    flashStart = static_cast<std::uint32_t>(le::Get16(b + 0x02)) << 16;

    const unsigned banks = b[0x01];
    // At most four banks keeps the count bytes at 0x06..0x09 and the size bytes at 0x0A..0x0D
    // apart; hardwareType and flashStart are already set when this check or a later one fails.
    if (banks > 4) {
        ReportError(kFnInterpret, kErrorHardwareBankCount);
        return 1;
    }
    unsigned sectors = 0;
    for (unsigned bank = 0; bank < banks; ++bank) sectors += b[0x06 + bank];
    // Checked before the tables are filled, so k below can never pass the end of the sector
    // arrays.
    if (sectors > kMaxSectors) {
        ReportError(kFnSectorStarts, kErrorHardwareSectorCount);
        ReportError(kFnInterpret, 0x5E);
        return 1;
    }
    std::uint32_t address = flashStart;
    unsigned k = 0;
    for (unsigned bank = 0; bank < banks; ++bank) {
        // Sizes are in KiB. One bank of 4 sectors of 64 KiB starting at 0x01000000 gives starts
        // 0x01000000, 0x01010000, 0x01020000 and 0x01030000, and a flashSize of 0x40000.
        const std::uint32_t size = static_cast<std::uint32_t>(b[0x0A + bank]) * 1024;
        for (unsigned s = 0; s < b[0x06 + bank]; ++s, ++k) {
            sectorStart[k] = address;
            sectorSize[k] = size;
            address += size;
        }
    }
    flashSize = address - flashStart;
    sectorCount = static_cast<std::uint16_t>(sectors);
    sectorErased.fill(false);

    // The summed sector sizes must equal the flash size the block states in KiB, so 0x40000 needs
    // 256 there.
    if (flashSize != static_cast<std::uint32_t>(le::Get16(b + 0x04)) * 1024) {
        ReportError(kFnInterpret, kErrorHardwareFlashSize);
        return 1;
    }
    bootloaderVersion = le::Get16(b + 0x16);
    bootloaderDate = le::Get32(b + 0x18);
    loaderSize = static_cast<std::uint32_t>(le::Get16(b + 0x0E)) * 1024;
    return 0;
}

int DeviceInfo::ReadImageDirectory(BootLink& link) {
    // Nothing of an earlier panel may stay behind in the entries not reached.
    for (auto& entry : directory) entry.fill(0);
    // validData stays false on every early return, including the quiet ones below for a missing
    // magic or a wrong CRC.
    validData = false;

    std::uint32_t a = ImageAreaStart();
    // 0 means the family is unknown; ImageAreaStart has already recorded why.
    if (a == 0) {
        ReportError(kFnDirectory, 0x6A);
        return 1;
    }
    // The directory has room for two entries. A chain with more links, or one
    // that points back at itself, ends after the second: what the record
    // holds has checked out, and nothing is read past the room there is.
    for (auto& entry : directory) {
        if (link.ReadMemory(a, kHeaderRecordSize, entry.data()) != 0) {
            ReportError(kFnDirectory, 0x55);
            return 1;
        }
        // No magic ends the chain without an image: the call succeeds, but validData stays false.
        if (le::Get32(entry.data()) != kHeaderMagic) {
            entry.fill(0);
            return 0;
        }
        std::uint16_t crc = 0;
        // The panel computes the CRC over the image's stored bytes; a mismatch is treated like a
        // missing record and returns 0.
        if (link.MemoryChecksum(le::Get32(entry.data() + kRecStorageAddress),
                                le::Get32(entry.data() + kRecStoredSize), &crc) != 0) {
            ReportError(kFnDirectory, 0x51);
            entry.fill(0);
            return 1;
        }
        if (crc != le::Get16(entry.data() + kRecStoredCrc)) {
            entry.fill(0);
            return 0;
        }
        // The next record's address; 0 ends the chain.
        a = le::Get32(entry.data() + kRecNextHeader);
        if (a == 0) break;
    }
    validData = true;
    return 0;
}

void DeviceInfo::SetFromVariant(std::uint16_t type, std::uint32_t start, std::uint32_t size,
                                std::uint32_t loader) {
    hardwareType = type;
    flashStart = start;
    flashSize = size;
    loaderSize = loader;
}

std::uint32_t DeviceInfo::ImageAreaStart() const {
    switch (PanelFamily(hardwareType)) {
    case kFamily10: return flashStart;
    case kFamilyFE0: return kFe0LoaderBase + loaderSize;
    default: ReportError(kFnImageArea, kErrorUnknownPanel); return 0;
    }
}

std::uint32_t DeviceInfo::LoaderStart() const {
    switch (PanelFamily(hardwareType)) {
    // The loader ends at kFlashTop10, so 64 KiB of loader gives 0x03FF0000; an unknown family gets
    // 0 without a record.
    case kFamily10: return kFlashTop10 - loaderSize;
    case kFamilyFE0: return kFe0LoaderBase;
    default: return 0;
    }
}

std::uint32_t DeviceInfo::FirstAreaEnd() const {
    // With an empty directory the area size reads 0, and the result is the image area start
    // itself.
    return ImageAreaStart() + le::Get32(directory[0].data() + kRecImageAreaSize);
}

std::uint32_t DeviceInfo::SpaceAfterFirstArea() const {
    switch (PanelFamily(hardwareType)) {
    case kFamily10: return kFlashTop10 - loaderSize - FirstAreaEnd();
    case kFamilyFE0:
        return flashSize - le::Get32(directory[0].data() + kRecImageAreaSize) - loaderSize;
    default: return 0;
    }
}

std::uint16_t DeviceInfo::FirstImageCeMajor() const { return le::Get16(directory[0].data() + kRecCeMajor); }

std::uint16_t DeviceInfo::FirstImageChecksum() const {
    return le::Get16(directory[0].data() + kRecStoredCrc);
}

std::uint32_t DeviceInfo::FirstImageType() const { return le::Get32(directory[0].data() + kRecImageType); }

std::uint16_t DeviceInfo::BootloaderVersion() const {
    if (hardwareType == 0x10 && bootloaderVersion == 0xFFFF) return 100;
    return bootloaderVersion;
}

std::uint32_t DeviceInfo::BootloaderDate(BootLink& link) const {
    if (hardwareType != 0x10 || bootloaderDate != kNoDate) return bootloaderDate;
    char text[9] = {};
    if (link.ReadMemory(kDateTextAddress, 8, reinterpret_cast<std::uint8_t*>(text)) != 0) {
        ReportError(kFnDate, 0x55);
        return kNoDate;
    }
    // dd.mm.yy, each pair read as hexadecimal digits, so that the result has
    // the layout of the block's date field (0x24121999 for 24.12.99).
    unsigned day = 0, month = 0, year = 0;
    if (std::sscanf(text, "%02x.%02x.%02x", &day, &month, &year) != 3) return kNoDate;
    // Two-digit years below 0x62 fall into the 2000s and the rest into the 1900s: "05" gives
    // 0x2005, "99" gives 0x1999.
    year += year < 0x62 ? 0x2000 : 0x1900;
    return (day << 24) + (month << 16) + year;
}

DeviceInfo& TheDeviceInfo() { return CurrentBay().Info(); }

int ConnectAndIdentify(BootLink& link, DeviceInfo& info, std::uint16_t portIndex,
                       std::uint32_t bitRate) {
    SerialPort& port = link.Port();
    // Every failure path closes the port and yields 0, as the header promises.
    const auto fail = [&port]() {
        port.Close();
        return 0;
    };
    port.Configure(portIndex, bitRate, kLinkQueueSize);
    if (port.Open() != 0) {
        ReportError(kFnConnect, 0x5C);
        return fail();
    }
    if (port.SyncBaudRate() != 0) {
        ReportError(kFnConnect, 0x5B);
        return fail();
    }
    port.Delay(3);
    // The first request of this connection goes out with sequence number 0.
    link.ResetSequence();

    std::uint8_t pointer[4];
    std::uint8_t block[kHardwareBlockSize];
    if (link.ReadMemory(kHardwareBlockPointer, 4, pointer) != 0 ||
        link.ReadMemory(le::Get32(pointer), kHardwareBlockSize, block) != 0) {
        ReportError(kFnReadBlock, 0x55);
        ReportError(kFnConnect, 0x5A);
        return fail();
    }
    if (info.InterpretBlock(block) != 0) {
        ReportError(kFnConnect, 0x59);
        return fail();
    }
    if (info.ReadImageDirectory(link) != 0) {
        ReportError(kFnConnect, 0x7A);
        return fail();
    }
    return 1;
}

int ConnectAndIdentify(std::uint16_t portIndex, std::uint32_t bitRate) {
    return ConnectAndIdentify(TheLink(), TheDeviceInfo(), portIndex, bitRate);
}

void SetFromVariant(std::uint16_t type, std::uint32_t start, std::uint32_t size, std::uint32_t loader) {
    TheDeviceInfo().SetFromVariant(type, start, size, loader);
}

// These act on whatever bay the calling thread belongs to.
std::uint16_t HardwareType() { return TheDeviceInfo().hardwareType; }
std::uint32_t FlashStart() { return TheDeviceInfo().flashStart; }
std::uint32_t FlashSize() { return TheDeviceInfo().flashSize; }
std::uint32_t LoaderSize() { return TheDeviceInfo().loaderSize; }
std::uint32_t ImageAreaStart() { return TheDeviceInfo().ImageAreaStart(); }
std::uint32_t LoaderStart() { return TheDeviceInfo().LoaderStart(); }
std::uint32_t FirstAreaEnd() { return TheDeviceInfo().FirstAreaEnd(); }
std::uint32_t SpaceAfterFirstArea() { return TheDeviceInfo().SpaceAfterFirstArea(); }
std::uint32_t ImageRegionSize(std::uint32_t hardwareType) {
    return TheDeviceInfo().ImageRegionSize(hardwareType);
}
bool ValidDataPresent() { return TheDeviceInfo().validData; }
std::uint16_t FirstImageCeMajor() { return TheDeviceInfo().FirstImageCeMajor(); }
std::uint16_t FirstImageChecksum() { return TheDeviceInfo().FirstImageChecksum(); }
std::uint32_t FirstImageType() { return TheDeviceInfo().FirstImageType(); }
std::uint16_t BootloaderVersion() { return TheDeviceInfo().BootloaderVersion(); }
std::uint32_t BootloaderDate() { return TheDeviceInfo().BootloaderDate(TheLink()); }

}  // namespace tarnwick
