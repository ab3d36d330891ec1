#pragma once
// The last look at a download's placement before anything is erased, written
// or created: the parts that will be sent must not overwrite each other, must
// lie in the flash clear of the bootloader, and the chain of their header
// records must not come back on itself. A document that fails this would be
// written over itself (NOR flash ANDs the bits), leave the panel broken behind
// a checksum error, or write a transfer file that reports success and holds
// one image written over another.
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

class CTarnwickDoc;
class DeviceInfo;

// The error code of a refused placement, recorded under the placement's
// function code; the refusal's own text is what the user sees.
constexpr std::uint32_t kErrPlacementRefused = 0x7E;

// One part at the place the download gives it.
struct PlacedPart {
    std::uint32_t id = 0;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    bool hasType = false;         // the configuration data has no image type
    std::uint32_t imageType = 0;  // from the image's header record
    bool isHeader = false;
    std::uint32_t nextHeader = 0;  // a header's NextHeaderAddress
};

// Where a part may go: the flash, less the bootloader.
struct FlashBounds {
    std::uint32_t flashStart = 0;
    std::uint32_t flashSize = 0;
    std::uint32_t loaderStart = 0;
    std::uint32_t loaderSize = 0;  // 0: no bootloader inside the flash to keep clear of
};

enum class PlacementFault {
    None,
    Overlap,         // first and second share from … last
    OutsideFlash,    // first runs from … last, partly or wholly outside the flash
    OverBootloader,  // first shares from … last with the bootloader
    ChainToItself,   // first's next header address is its own (from)
    ChainBack,       // first's next header address is second's, an earlier header of its chain
};

struct PlacementVerdict {
    PlacementFault fault = PlacementFault::None;
    PlacedPart first;
    PlacedPart second;
    std::uint32_t from = 0;
    std::uint32_t last = 0;  // inclusive, so that a range up to 0xFFFFFFFF can be told
    bool Accepted() const { return fault == PlacementFault::None; }
};

FlashBounds FlashBoundsOf(const DeviceInfo& info);

// The parts of mask that the document holds, with their places and, for the
// images, their types and header links. Parts of size 0 occupy nothing and
// are left out.
std::vector<PlacedPart> PartsAsPlaced(CTarnwickDoc& document, std::uint32_t mask);

// The first fault of the placement: parts outside the flash or over the
// bootloader first (lowest address first), then the lowest overlap, then the
// header chain.
PlacementVerdict CheckPlacement(const std::vector<PlacedPart>& parts, const FlashBounds& flash);

// The refusal in the user's language, naming the parts (type and id) and the
// addresses they share; empty for an accepted placement.
std::string PlacementRefusalText(const PlacementVerdict& verdict);

}  // namespace tarnwick
