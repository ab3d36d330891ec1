#pragma once
// A download that erases only the sectors it writes leaves out the images the
// panel already holds byte for byte. Sectors are shared: erasing one for an
// image that must be written also wipes whatever else lies in it, so an image
// is left out only when none of its sectors is erased for another one. That
// is settled for all images before anything is erased.
#include <cstdint>
#include <utility>
#include <vector>

namespace tarnwick {

class CTarnwickDoc;
class DeviceInfo;
class Progress;

struct SkipCandidate {
    std::uint32_t ids = 0;  // the parts of the image
    // Address and size of each of its parts.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> places;
    bool onPanel = false;   // the panel holds it byte for byte
};

// The part ids of the images that may be left out: on the panel already, and
// not one of their sectors erased for an image that has to be written (nor
// for one that has to be written because of such a sector, and so on).
std::uint32_t ImagesToLeaveOut(const DeviceInfo& info, const std::vector<SkipCandidate>& images);

// Asks the panel about every image of mask and returns the part ids that the
// download may leave out. Erases and writes nothing. False after recording
// the failure (link error, cancel).
bool FindImagesToLeaveOut(CTarnwickDoc& document, std::uint32_t mask, Progress* progress,
                          std::uint32_t& leaveOut);

}  // namespace tarnwick
