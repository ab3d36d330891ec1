#pragma once
// What a panel is and what it holds, read without writing or erasing a byte:
// its hardware block as the connection interprets it, and every image header
// of the chain that starts at its image area, each with whether the panel's
// checksum of the image's stored bytes matches the header's.
#include <cstdint>
#include <string>
#include <vector>

#include "document/image_header.h"

namespace tarnwick {

class BootLink;
class DeviceInfo;
class Progress;

struct PanelImageEntry {
    std::uint32_t headerAddress = 0;
    ImageHeaderRecord record;
    bool checksumMatches = false;
};

// A run of sectors of one size, in flash order.
struct SectorRun {
    std::uint32_t count = 0;
    std::uint32_t size = 0;
};

struct PanelIdentity {
    std::uint16_t hardwareType = 0;
    std::string typeName;             // empty for a type without a name
    std::uint16_t bootloaderVersion = 0;  // hundredths: 105 is 1.05
    std::uint32_t bootloaderDate = 0;     // day, month, year in hex digits (0x15032004)
    std::uint32_t flashStart = 0;
    std::uint32_t flashSize = 0;
    std::uint32_t loaderStart = 0;
    std::uint32_t loaderSize = 0;
    std::uint32_t imageAreaStart = 0;
    std::uint32_t imageAreaSize = 0;
    std::vector<SectorRun> sectors;
    bool validData = false;  // the connection found a complete, intact directory
    std::vector<PanelImageEntry> images;
};

// The connected panel's identity (worker thread, port open, info filled by
// the connection). Reads headers and asks for checksums only. True, or false
// after recording (function kFnIdentifyWorker: 0x55 read failed, 0x51
// checksum not obtained, 0x32 cancelled).
bool ReadPanelIdentity(BootLink& link, const DeviceInfo& info, Progress* progress,
                       PanelIdentity& identity);

// "8 x 8 KB, 63 x 64 KB"
std::string SectorLayoutText(const std::vector<SectorRun>& runs);
// "15.03.2004"
std::string BootloaderDateText(std::uint32_t date);
// "2004-03-15"; empty when the value is no date: not given (0xFFFFFFFF), a
// digit above 9, a day or month that no calendar has, or the value of a date
// that could not be read (1).
std::string BootloaderDateIso(std::uint32_t date);
// The log entries after the panel type, version and date: hardware type,
// flash, sectors, bootloader, image area, then three per image (place and
// sizes, versions, checksum), each line short enough for the window's
// default width.
std::vector<std::string> IdentityLines(const PanelIdentity& identity);

}  // namespace tarnwick
