#pragma once
// A download that erases only the sectors it writes leaves out the images the
// panel already holds byte for byte. Sectors are shared: erasing one for an
// image that must be written also wipes whatever else lies in it, so an image
// is left out only when none of its sectors is erased for another one. That
// is settled for all images before anything is erased.
#include <cstdint>
#include <utility>
#include <vector>

#include "app/compare_method.h"

namespace tarnwick {

class CTarnwickDoc;
class DeviceInfo;
class Progress;

struct SkipCandidate {
    std::uint32_t ids = 0;  // the parts of the image
    // Address and size of each of its parts.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> places;
    bool onPanel = false;   // the panel holds it byte for byte
    // The ids of the image whose header heads the chain this image's header
    // is linked into (its own ids when it heads one), 0 outside any chain.
    std::uint32_t chainHead = 0;
};

// The part ids of the images that may be left out: on the panel already, and
// not one of their sectors erased for an image that has to be written (nor
// for one that has to be written because of such a sector, and so on). When
// any image of a header chain is written, the chain's head is written too:
// its header is erased before and written after the others, so a panel cut
// off half-way never holds a valid head that links to a missing or partial
// image.
std::uint32_t ImagesToLeaveOut(const DeviceInfo& info, const std::vector<SkipCandidate>& images);

// The header parts among mask that head a chain of header records: those no
// other header part of the document links to (NextHeaderAddress). An image
// that stands alone heads its own chain. headOf (when given) receives, for
// every header part of mask, the head of its chain, indexed by bit.
std::uint32_t ChainHeadHeaders(CTarnwickDoc& document, std::uint32_t mask,
                               std::vector<std::uint32_t>* headOf = nullptr);

// Asks the panel about every image of mask (by method: checksums, or every
// byte read back) and returns the part ids that the download may leave out.
// Erases and writes nothing. Asking by checksums, progress only passes on a
// cancel; reading back, it gets every byte of mask as an upload's would.
// False after recording the failure (link error, cancel).
bool FindImagesToLeaveOut(CTarnwickDoc& document, std::uint32_t mask, Progress* progress,
                          std::uint32_t& leaveOut, CompareMethod method = CompareMethod::Quick);

}  // namespace tarnwick
