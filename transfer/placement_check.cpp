#include "transfer/placement_check.h"

#include <algorithm>

#include "app/message_format.h"
#include "app/string_table.h"
#include "document/image_header.h"
#include "document/image_part.h"
#include "document/tarnwick_doc.h"
#include "link/device_info.h"

namespace tarnwick {
namespace {

constexpr unsigned kTextOverlap = 11290;         // "%s und %s belegen beide 0x%08X bis 0x%08X ..."
constexpr unsigned kTextOutsideFlash = 11291;    // "%s (0x%08X bis 0x%08X) liegt nicht im Flash ..."
constexpr unsigned kTextOverBootloader = 11292;  // "%s und der Bootloader belegen beide ..."
constexpr unsigned kTextChainToItself = 11293;   // "Der Header %s verweist auf sich selbst ..."
constexpr unsigned kTextChainBack = 11294;       // "Der Header %s verweist auf den früheren Header %s ..."
constexpr unsigned kTextImagePart = 11295;       // "Image Typ 0x%X (Teil 0x%08X)"
constexpr unsigned kTextUntypedPart = 11296;     // "Teil 0x%08X"

// A header record that holds no link: the end of a chain, or a header not
// placed yet.
constexpr std::uint32_t kNoLink = 0;
constexpr std::uint32_t kUnplacedLink = 0xFFFFFFFF;

std::uint64_t End(const PlacedPart& part) { return std::uint64_t{part.address} + part.size; }

std::uint32_t Last(std::uint64_t end) { return static_cast<std::uint32_t>(end - 1); }

// The image type of a part: its own header record's, or for a data part that
// of the header part paired with it.
bool TypeOf(CTarnwickDoc& document, std::uint32_t id, std::uint32_t& type) {
    std::uint32_t headerId = 0;
    if (CTarnwickDoc::IsHeaderPartId(id)) {
        headerId = id;
    } else {
        for (int bit = 0; bit < 32 && headerId == 0; ++bit) {
            const std::uint32_t candidate = 1u << bit;
            if (CTarnwickDoc::IsHeaderPartId(candidate) && CTarnwickDoc::DataPartOfHeader(candidate) == id)
                headerId = candidate;
        }
    }
    ImagePart* header = headerId != 0 ? document.FindPart(headerId) : nullptr;
    if (header == nullptr) return false;
    const auto record = ReadHeaderRecord(*header);
    if (!record) return false;
    type = record->ImageType;
    return true;
}

std::string PartName(const PlacedPart& part) {
    if (!part.hasType) return FormatText(Text(kTextUntypedPart), {std::int64_t{part.id}});
    return FormatText(Text(kTextImagePart), {std::int64_t{part.imageType}, std::int64_t{part.id}});
}

PlacementVerdict Fault(PlacementFault fault, const PlacedPart& first, const PlacedPart& second,
                       std::uint64_t from, std::uint64_t end) {
    PlacementVerdict verdict;
    verdict.fault = fault;
    verdict.first = first;
    verdict.second = second;
    verdict.from = static_cast<std::uint32_t>(from);
    verdict.last = Last(end);
    return verdict;
}

}  // namespace

FlashBounds FlashBoundsOf(const DeviceInfo& info) {
    FlashBounds bounds;
    bounds.flashStart = info.flashStart;
    bounds.flashSize = info.flashSize;
    bounds.loaderStart = info.LoaderStart();
    bounds.loaderSize = info.loaderSize;
    return bounds;
}

std::vector<PlacedPart> PartsAsPlaced(CTarnwickDoc& document, std::uint32_t mask) {
    std::vector<PlacedPart> parts;
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t id = 1u << bit;
        if ((mask & id) == 0) continue;
        ImagePart* part = document.FindPart(id);
        if (part == nullptr || part->Size() == 0) continue;
        PlacedPart placed;
        placed.id = id;
        placed.address = part->Address();
        placed.size = part->Size();
        placed.hasType = TypeOf(document, id, placed.imageType);
        if (CTarnwickDoc::IsHeaderPartId(id)) {
            if (const auto record = ReadHeaderRecord(*part)) {
                placed.isHeader = true;
                placed.nextHeader = record->NextHeaderAddress;
            }
        }
        parts.push_back(placed);
    }
    return parts;
}

PlacementVerdict CheckPlacement(const std::vector<PlacedPart>& parts, const FlashBounds& flash) {
    std::vector<PlacedPart> sorted = parts;
    std::stable_sort(sorted.begin(), sorted.end(), [](const PlacedPart& a, const PlacedPart& b) {
        return a.address != b.address ? a.address < b.address : a.id < b.id;
    });

    const std::uint64_t flashEnd = std::uint64_t{flash.flashStart} + flash.flashSize;
    const std::uint64_t loaderEnd = std::uint64_t{flash.loaderStart} + flash.loaderSize;
    for (const PlacedPart& part : sorted) {
        if (part.address < flash.flashStart || End(part) > flashEnd)
            return Fault(PlacementFault::OutsideFlash, part, part, part.address, End(part));
        if (flash.loaderSize != 0 && part.address < loaderEnd && End(part) > flash.loaderStart)
            return Fault(PlacementFault::OverBootloader, part, part,
                         std::max<std::uint64_t>(part.address, flash.loaderStart),
                         std::min(End(part), loaderEnd));
    }

    // In address order, a part that overlaps any later one overlaps the one
    // right behind it; the first such pair is the lowest overlap.
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        const PlacedPart& a = sorted[i];
        const PlacedPart& b = sorted[i + 1];
        if (b.address < End(a)) return Fault(PlacementFault::Overlap, a, b, b.address, std::min(End(a), End(b)));
    }

    // Each chain followed from each of its headers: a link back to the
    // header it starts from or to any header passed on the way is a loop the
    // panel would follow for ever.
    for (const PlacedPart& start : parts) {
        if (!start.isHeader) continue;
        std::vector<const PlacedPart*> passed{&start};
        const PlacedPart* at = &start;
        while (at->nextHeader != kNoLink && at->nextHeader != kUnplacedLink) {
            const std::uint32_t next = at->nextHeader;
            if (next == at->address)
                return Fault(PlacementFault::ChainToItself, *at, *at, next, std::uint64_t{next} + at->size);
            const auto earlier = std::find_if(passed.begin(), passed.end(),
                                              [next](const PlacedPart* p) { return p->address == next; });
            if (earlier != passed.end())
                return Fault(PlacementFault::ChainBack, *at, **earlier, next, std::uint64_t{next} + (*earlier)->size);
            const auto found = std::find_if(parts.begin(), parts.end(), [next](const PlacedPart& p) {
                return p.isHeader && p.address == next;
            });
            // A link to a header this download does not send ends what can
            // be checked here.
            if (found == parts.end()) break;
            at = &*found;
            passed.push_back(at);
        }
    }
    return {};
}

std::string PlacementRefusalText(const PlacementVerdict& verdict) {
    const std::int64_t from = verdict.from;
    const std::int64_t last = verdict.last;
    switch (verdict.fault) {
    case PlacementFault::None: return {};
    case PlacementFault::Overlap:
        return FormatText(Text(kTextOverlap), {PartName(verdict.first), PartName(verdict.second), from, last});
    case PlacementFault::OutsideFlash:
        return FormatText(Text(kTextOutsideFlash), {PartName(verdict.first), from, last});
    case PlacementFault::OverBootloader:
        return FormatText(Text(kTextOverBootloader), {PartName(verdict.first), from, last});
    case PlacementFault::ChainToItself:
        return FormatText(Text(kTextChainToItself), {PartName(verdict.first), from});
    case PlacementFault::ChainBack:
        return FormatText(Text(kTextChainBack), {PartName(verdict.first), PartName(verdict.second), from});
    }
    return {};
}

}  // namespace tarnwick
