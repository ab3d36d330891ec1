#include "transfer/panel_compare.h"

#include <algorithm>

#include "app/error_codes.h"
#include "app/error_state.h"
#include "app/file.h"
#include "codec/crc16.h"
#include "document/tarnwick_doc.h"
#include "link/bootloader.h"
#include "link/device_info.h"
#include "ports/progress.h"
#include "transfer/flash_programming.h"

namespace tarnwick {
namespace {

// The checksum of n bytes of erased flash.
std::uint16_t ErasedChecksum(std::uint32_t n) {
    static const std::vector<std::uint8_t> erased(kComparePiece, 0xFF);
    return Crc16(erased.data(), n, kCrcInit);
}

}  // namespace

int CompareHeaderWithPanel(ImagePart& header, Progress* progress, PlaceComparison& result,
                           bool byteExact) {
    result = PlaceComparison{};
    const std::uint32_t address = header.Address();
    if (header.Size() != kHeaderRecordSize || !InFlash(TheDeviceInfo(), address, kHeaderRecordSize)) {
        ReportError(kFnComparePlace, kErrorInvalidAddress);
        return 1;
    }
    std::uint8_t document[kHeaderRecordSize];
    File& file = header.GetFile();
    if (file.Seek(0) != 0 || file.Read(document, sizeof document) != static_cast<std::int64_t>(sizeof document)) {
        ReportError(kFnComparePlace, kErrorFileRead);
        return 1;
    }
    if (progress != nullptr && progress->IsCancelled()) {
        ReportError(kFnComparePlace, kErrorCancelled);
        return 1;
    }
    std::uint8_t panel[kHeaderRecordSize];
    if (TheLink().ReadMemory(address, sizeof panel, panel) != 0) {
        ReportError(kFnComparePlace, 0x55);
        return 1;
    }
    if (progress != nullptr) progress->AddProgress(kHeaderRecordSize);
    result.firstPieceErased = std::all_of(std::begin(panel), std::end(panel), [](std::uint8_t b) { return b == 0xFF; });
    const auto [at, _] = std::mismatch(std::begin(panel), std::end(panel), std::begin(document));
    result.same = at == std::end(panel);
    if (!result.same)
        result.firstDifference = address + (byteExact ? static_cast<std::uint32_t>(at - std::begin(panel)) : 0);
    return 0;
}

namespace {

// The start of both comparisons of a place: the place must lie in the
// panel's flash (the panel would refuse one outside with an error reply;
// saying so here gives the same message the download gives for it), and the
// part's data is read from its start. False after recording why not.
bool StartPlaceComparison(ImagePart& part) {
    if (!InFlash(TheDeviceInfo(), part.Address(), part.Size())) {
        ReportError(kFnComparePlace, kErrorInvalidAddress);
        return false;
    }
    if (part.Size() > 0 && part.GetFile().Seek(0) != 0) {
        ReportError(kFnComparePlace, kErrorFileRead);
        return false;
    }
    return true;
}

}  // namespace

int ReadBackPlace(ImagePart& part, Progress* progress, PlaceComparison& result) {
    result = PlaceComparison{};
    if (!StartPlaceComparison(part)) return 1;
    const std::uint32_t size = part.Size();
    const std::uint32_t address = part.Address();
    File& file = part.GetFile();
    std::vector<std::uint8_t> document(std::min(size, kReadBackPiece));
    std::vector<std::uint8_t> panel(document.size());
    for (std::uint32_t offset = 0; offset < size;) {
        const std::uint32_t n = std::min(size - offset, kReadBackPiece);
        if (file.Read(document.data(), n) != static_cast<std::int64_t>(n)) {
            ReportError(kFnComparePlace, kErrorFileRead);
            return 1;
        }
        if (progress != nullptr && progress->IsCancelled()) {
            ReportError(kFnComparePlace, kErrorCancelled);
            return 1;
        }
        if (TheLink().ReadMemory(address + offset, n, panel.data()) != 0) {
            ReportError(kFnComparePlace, 0x57);
            return 1;
        }
        if (offset == 0)
            result.firstPieceErased = std::all_of(panel.begin(), panel.begin() + n, [](std::uint8_t b) { return b == 0xFF; });
        const auto [at, _] = std::mismatch(panel.begin(), panel.begin() + n, document.begin());
        if (at != panel.begin() + n) {
            result.firstDifference = address + offset + static_cast<std::uint32_t>(at - panel.begin());
            // One difference is enough to write the part, or to say where it
            // begins to differ; the rest is not read.
            if (progress != nullptr) progress->AddProgress(size - offset);
            return 0;
        }
        if (progress != nullptr) progress->AddProgress(n);
        offset += n;
    }
    result.same = true;
    return 0;
}

int ComparePlaceWithPanel(ImagePart& part, Progress* progress, PlaceComparison& result) {
    result = PlaceComparison{};
    if (!StartPlaceComparison(part)) return 1;
    const std::uint32_t size = part.Size();
    const std::uint32_t address = part.Address();
    File& file = part.GetFile();
    std::vector<std::uint8_t> piece(std::min(size, kComparePiece));
    for (std::uint32_t offset = 0; offset < size;) {
        const std::uint32_t n = std::min(size - offset, kComparePiece);
        if (file.Read(piece.data(), n) != static_cast<std::int64_t>(n)) {
            ReportError(kFnComparePlace, kErrorFileRead);
            return 1;
        }
        if (progress != nullptr && progress->IsCancelled()) {
            ReportError(kFnComparePlace, kErrorCancelled);
            return 1;
        }
        std::uint16_t panel = 0;
        if (TheLink().MemoryChecksum(address + offset, n, &panel) != 0) {
            ReportError(kFnComparePlace, 0x51);
            return 1;
        }
        if (offset == 0) result.firstPieceErased = panel == ErasedChecksum(n);
        if (panel != Crc16(piece.data(), n, kCrcInit)) {
            result.firstDifference = address + offset;
            // The rest of the part is not asked about: one difference is
            // enough to write it, or to say that it differs.
            if (progress != nullptr) progress->AddProgress(size - offset);
            return 0;
        }
        if (progress != nullptr) progress->AddProgress(n);
        offset += n;
    }
    result.same = true;
    return 0;
}

std::vector<ImageUnit> ImageUnitsOf(CTarnwickDoc& document, std::uint32_t mask) {
    std::vector<ImageUnit> units;
    std::uint32_t left = mask & document.PresentMask();
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t id = 1u << bit;
        if ((left & id) == 0 || !CTarnwickDoc::IsHeaderPartId(id)) continue;
        const std::uint32_t data = CTarnwickDoc::DataPartOfHeader(id);
        ImageUnit unit;
        unit.headerId = id;
        unit.dataId = (left & data) != 0 ? data : 0;
        unit.ids = id | unit.dataId;
        left &= ~unit.ids;
        units.push_back(unit);
    }
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t id = 1u << bit;
        if ((left & id) != 0) units.push_back(ImageUnit{id, 0, id});
    }
    std::sort(units.begin(), units.end(),
              [](const ImageUnit& a, const ImageUnit& b) { return a.ShownId() < b.ShownId(); });
    return units;
}

int CompareImageWithPanel(CTarnwickDoc& document, const ImageUnit& image, Progress* progress,
                          ImageComparison& result, CompareMethod method) {
    const bool exact = method == CompareMethod::Exact;
    result = ImageComparison{};
    bool differs = false;
    bool placeErased = false;
    std::uint32_t lowest = 0xFFFFFFFF;
    // The header first: it decides whether the image is on the panel at all.
    for (std::uint32_t id : {image.headerId, image.dataId}) {
        ImagePart* part = id != 0 ? document.FindPart(id) : nullptr;
        if (part == nullptr) continue;
        PlaceComparison place;
        // The header record is compared byte for byte: it carries the sizes
        // and the checksum of the stored data, and version words that a
        // release may change alone, which a 16-bit checksum of it would let
        // through once in 65,536 times.
        const int failed = id == image.headerId ? CompareHeaderWithPanel(*part, progress, place, exact)
                           : exact              ? ReadBackPlace(*part, progress, place)
                                                : ComparePlaceWithPanel(*part, progress, place);
        if (failed != 0) return 1;
        const bool decidesPresence = id == image.headerId || image.headerId == 0;
        if (decidesPresence && !place.same && place.firstPieceErased) placeErased = true;
        if (!place.same) {
            differs = true;
            lowest = std::min(lowest, place.firstDifference);
        }
    }
    if (placeErased) {
        result.state = ImageState::NotOnPanel;
    } else if (differs) {
        result.state = ImageState::Differs;
        result.firstDifference = lowest;
    }
    return 0;
}

}  // namespace tarnwick
