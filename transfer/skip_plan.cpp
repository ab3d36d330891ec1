#include "transfer/skip_plan.h"

#include <vector>

#include "document/tarnwick_doc.h"
#include "link/device_info.h"
#include "link/flash_programming.h"
#include "ports/progress.h"
#include "transfer/panel_compare.h"

namespace tarnwick {
namespace {

// The dialog's bar belongs to the bytes written; while the panel is only
// asked, the dialog passes on the user's Cancel and nothing else.
class CancelOnly : public SilentProgress {
public:
    explicit CancelOnly(Progress* dialog) : dialog_(dialog) {}
    bool IsCancelled() const override { return dialog_ != nullptr && dialog_->IsCancelled(); }

private:
    Progress* dialog_;
};

}  // namespace

std::uint32_t ImagesToLeaveOut(const DeviceInfo& info, const std::vector<SkipCandidate>& images) {
    std::vector<bool> erased(info.sectorCount, false);
    const auto touches = [&](const SkipCandidate& image, auto&& visit) {
        for (const auto& [address, size] : image.places) {
            const SectorSpan span = TouchedSectors(info, address, size);
            for (unsigned k = span.first; k <= span.last && !span.Empty(); ++k)
                if (visit(k)) return true;
        }
        return false;
    };
    const auto markErased = [&](const SkipCandidate& image) {
        touches(image, [&](unsigned k) {
            erased[k] = true;
            return false;
        });
    };
    std::vector<bool> written(images.size(), false);
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (images[i].onPanel) continue;
        written[i] = true;
        markErased(images[i]);
    }
    // An image pulled in by a shared sector erases its own sectors too, which
    // may pull in the next one: repeat until nothing changes.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < images.size(); ++i) {
            if (written[i]) continue;
            if (touches(images[i], [&](unsigned k) { return erased[k]; })) {
                written[i] = true;
                markErased(images[i]);
                changed = true;
            }
        }
    }
    std::uint32_t leaveOut = 0;
    for (std::size_t i = 0; i < images.size(); ++i)
        if (!written[i]) leaveOut |= images[i].ids;
    return leaveOut;
}

bool FindImagesToLeaveOut(CTarnwickDoc& document, std::uint32_t mask, Progress* progress,
                          std::uint32_t& leaveOut) {
    leaveOut = 0;
    CancelOnly cancel(progress);
    std::vector<SkipCandidate> candidates;
    for (const ImageUnit& unit : ImageUnitsOf(document, mask)) {
        SkipCandidate candidate;
        candidate.ids = unit.ids;
        for (std::uint32_t id : {unit.dataId, unit.headerId}) {
            const ImagePart* part = id != 0 ? document.FindPart(id) : nullptr;
            if (part != nullptr) candidate.places.emplace_back(part->Address(), part->Size());
        }
        ImageComparison comparison;
        if (CompareImageWithPanel(document, unit, &cancel, comparison) != 0) return false;
        candidate.onPanel = comparison.state == ImageState::Same;
        candidates.push_back(std::move(candidate));
    }
    leaveOut = ImagesToLeaveOut(TheDeviceInfo(), candidates);
    return true;
}

}  // namespace tarnwick
