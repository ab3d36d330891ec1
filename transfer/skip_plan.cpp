/*
 * Decides which images of a download can be left out because the panel already holds them.
 * FindImagesToLeaveOut asks the panel about each image through CompareImageWithPanel, and for each
 * one records the places of its parts and the image at the head of its header chain, found by
 * ChainHeadHeaders. ImagesToLeaveOut then marks every image not found on the panel as written,
 * spreads writing to images that share an erased sector or head a chain with a written member, and
 * leaves out the rest.
 */
#include "transfer/skip_plan.h"

#include <bit>
#include <vector>

#include "app/file.h"
#include "app/le_bytes.h"
#include "document/tarnwick_doc.h"
#include "link/device_info.h"
#include "ports/progress.h"
#include "transfer/flash_programming.h"
#include "transfer/panel_compare.h"

namespace tarnwick {
namespace {

// The dialog's bar belongs to the bytes written; while the panel is only
// asked, the dialog passes on the user's Cancel and nothing else.
class CancelOnly : public SilentProgress {
public:
    explicit CancelOnly(Progress* dialog) : dialog_(dialog) {}
    // With no dialog there is nothing to cancel, so the answer is always false.
    bool IsCancelled() const override { return dialog_ != nullptr && dialog_->IsCancelled(); }

private:
    Progress* dialog_;
};

}  // namespace

std::uint32_t ImagesToLeaveOut(const DeviceInfo& info, const std::vector<SkipCandidate>& images) {
    // One flag per sector, set once a written image's erase will clear that sector.
    std::vector<bool> erased(info.sectorCount, false);
    // Calls visit for each sector of each place and stops with true as soon as visit returns true;
    // markErased's visitor returns false, so it walks every sector.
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
        // Only an image the panel already holds can start as left out; any other image is written
        // at once and its sectors count as erased.
        if (images[i].onPanel) continue;
        written[i] = true;
        markErased(images[i]);
    }
    // An image pulled in by a shared sector erases its own sectors too, which
    // may pull in the next one, and so does the head of a chain one of whose
    // images is written: repeat until nothing changes.
    const auto headWritten = [&](const SkipCandidate& head) {
        // True when some written image names this candidate's ids as its chain head; a chainHead
        // of 0 names no head.
        for (std::size_t j = 0; j < images.size(); ++j)
            if (written[j] && images[j].chainHead != 0 && images[j].chainHead == head.ids) return true;
        return false;
    };
    // Example: A is not on the panel and shares sector 3 with B, so B is written and erases
    // sectors 4 and 5; C, lying in sector 5, follows in this pass or the next. A pass that writes
    // nothing ends the loop.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < images.size(); ++i) {
            if (written[i]) continue;
            if (touches(images[i], [&](unsigned k) { return erased[k]; }) || headWritten(images[i])) {
                written[i] = true;
                markErased(images[i]);
                changed = true;
            }
        }
    }
    std::uint32_t leaveOut = 0;
    // What is left out is the union of the ids of the images never written.
    for (std::size_t i = 0; i < images.size(); ++i)
        if (!written[i]) leaveOut |= images[i].ids;
    return leaveOut;
}

std::uint32_t ChainHeadHeaders(CTarnwickDoc& document, std::uint32_t mask,
                               std::vector<std::uint32_t>* headOf) {
    struct Link {
        std::uint32_t id, address, next;
    };
    std::vector<Link> headers;
    std::uint16_t count = 0;
    const std::uint32_t present = document.PresentHeaderMask(count) & mask;
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t id = 1u << bit;
        if ((present & id) == 0) continue;
        ImagePart* part = document.FindPart(id);
        std::uint8_t record[64];
        File& file = part->GetFile();
        std::uint32_t next = 0;
        // The next header's address sits at offset 0x2C of the record; a record that cannot be
        // read whole counts as having no link.
        if (file.Seek(0) == 0 && file.Read(record, sizeof record) == static_cast<std::int64_t>(sizeof record))
            next = le::Get32(record + 0x2C);
        headers.push_back({id, part->Address(), next});
    }
    // A header is a head only when no other header links to its address, so a chain closed into a
    // loop has no head and its entries in headOf stay 0.
    const auto linkedTo = [&](const Link& h) {
        for (const Link& other : headers)
            if (other.id != h.id && other.next == h.address) return true;
        return false;
    };
    std::uint32_t heads = 0;
    // headOf is indexed by the bit position of a header id and holds the id of the head that
    // reaches it.
    if (headOf != nullptr) headOf->assign(32, 0);
    for (const Link& head : headers) {
        if (linkedTo(head)) continue;
        heads |= head.id;
        if (headOf == nullptr) continue;
        // Follow the links from the head; a loop ends at a header seen before.
        std::uint32_t seen = 0;
        // seen ends the walk at a loop; when several headers share the linked address, the last
        // one in the list is followed.
        for (const Link* at = &head; at != nullptr && (seen & at->id) == 0;) {
            seen |= at->id;
            (*headOf)[std::countr_zero(at->id)] = head.id;
            const Link* next = nullptr;
            for (const Link& h : headers)
                if (h.address == at->next && h.id != at->id) next = &h;
            at = next;
        }
    }
    return heads;
}

bool FindImagesToLeaveOut(CTarnwickDoc& document, std::uint32_t mask, Progress* progress,
                          std::uint32_t& leaveOut, CompareMethod method) {
    leaveOut = 0;
    CancelOnly cancelOnly(progress);
    // Reading back takes as long as an upload: that shows on the bar.
    Progress* asking = method == CompareMethod::Exact ? progress : &cancelOnly;
    std::vector<std::uint32_t> headOf;
    // Only headOf is needed here; the mask of heads is not used.
    ChainHeadHeaders(document, mask, &headOf);
    const std::vector<ImageUnit> units = ImageUnitsOf(document, mask);
    const auto idsOfImageWithHeader = [&units](std::uint32_t header) {
        for (const ImageUnit& unit : units)
            if (unit.headerId == header) return unit.ids;
        return std::uint32_t{0};
    };
    std::vector<SkipCandidate> candidates;
    for (const ImageUnit& unit : units) {
        SkipCandidate candidate;
        candidate.ids = unit.ids;
        // The head is turned into the ids of its whole image; this is 0 when the head's header is
        // not among the units.
        if (unit.headerId != 0 && headOf[std::countr_zero(unit.headerId)] != 0)
            candidate.chainHead = idsOfImageWithHeader(headOf[std::countr_zero(unit.headerId)]);
        for (std::uint32_t id : {unit.dataId, unit.headerId}) {
            const ImagePart* part = id != 0 ? document.FindPart(id) : nullptr;
            if (part != nullptr) candidate.places.emplace_back(part->Address(), part->Size());
        }
        ImageComparison comparison;
        // A failed or cancelled comparison has already been recorded; the search stops with false
        // and leaveOut still 0.
        if (CompareImageWithPanel(document, unit, asking, comparison, method) != 0) return false;
        // Both Differs and NotOnPanel mean the image must be written.
        candidate.onPanel = comparison.state == ImageState::Same;
        candidates.push_back(std::move(candidate));
    }
    leaveOut = ImagesToLeaveOut(TheDeviceInfo(), candidates);
    return true;
}

}  // namespace tarnwick
