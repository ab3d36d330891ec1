#pragma once
// Asking the panel whether a place already holds what a download would write
// there, without reading the flash back: the panel checksums the place piece
// by piece and each answer is compared with the checksum of the same piece of
// the document. The verify command and a download without the complete erase
// (which leaves out what is already there) both ask this way.
//
// An image's 64-byte header record is read back and compared byte for byte;
// it carries the sizes and the checksum of the stored data, so a changed
// image passes only when its header is unchanged and, besides, every piece of
// its data keeps its 16-bit checksum. A part without a header (the
// configuration data) is compared by piece checksums alone: a difference in
// it goes unnoticed when it keeps the checksum of every piece it touches.
//
// The 8-byte header of each LZ block in the stored data (with the checksum
// of the uncompressed piece) is not read back: one read per block of about
// 9 KB stored costs more than the whole comparison otherwise does (a 4 MiB
// image at 115200 bit/s: 1.8 s without, 3.1 s with its 256 block headers).
//
// Since the header's stored checksum is the same CRC-16 over the same data,
// a change confined to one piece passes the quick comparison with a single
// 16-bit coincidence, and a change in the checksum's own shape (the bytes
// 11 08 01 XORed in anywhere) passes every time. The bootloader has no
// stronger checksum: the exact comparison reads every byte back instead,
// with the upload's read request, and costs about the time of an upload.
#include <cstdint>
#include <vector>

#include "app/compare_method.h"

namespace tarnwick {

class CTarnwickDoc;
class ImagePart;
class Progress;

// Function code of the comparison's failure records: 0x29 the place is not in
// the flash, 0x33 the document's bytes cannot be read, 0x51 the panel's
// checksum not obtained, 0x55 the panel's header not read, 0x57 the panel's
// bytes not read back, 0x32 cancelled.
constexpr std::uint32_t kFnComparePlace = 0x4C;
// The largest piece the panel is asked to checksum at once.
constexpr std::uint32_t kComparePiece = 65536;

struct PlaceComparison {
    bool same = false;
    // Address of the first piece that differs (when not the same).
    std::uint32_t firstDifference = 0;
    // The panel's first piece reads as erased flash (all 0xFF).
    bool firstPieceErased = false;
};

// Compares the bytes of part (its file, size and address) with the panel.
// Stops at the first piece that differs; progress gets every byte of the
// part and is asked for a cancel per piece. 0, or 1 after recording.
int ComparePlaceWithPanel(ImagePart& part, Progress* progress, PlaceComparison& result);

// The largest piece read back at once (the upload's).
constexpr std::uint32_t kReadBackPiece = 16384;

// Reads the place of part back from the panel and compares it byte for byte
// with the part's bytes; firstDifference is the first byte that differs.
// Stops there; progress gets every byte of the part and is asked for a
// cancel per read. 0, or 1 after recording (0x57: the panel's bytes not
// read back).
int ReadBackPlace(ImagePart& part, Progress* progress, PlaceComparison& result);

// Reads the 64-byte header record at the place of header and compares it
// with the part's bytes (firstDifference is the header's address, or with
// byteExact the first byte that differs). 0, or 1 after recording.
int CompareHeaderWithPanel(ImagePart& header, Progress* progress, PlaceComparison& result,
                           bool byteExact = false);

// One image as the user counts it: a data part with its header part, or a
// part without one (the configuration data). ids holds both part ids.
struct ImageUnit {
    std::uint32_t dataId = 0;
    std::uint32_t headerId = 0;  // 0 for a part without a header
    std::uint32_t ids = 0;
    // The id the image goes by in the log, and the order images are taken in.
    std::uint32_t ShownId() const { return dataId != 0 ? dataId : headerId; }
};

// The images of the document among the ids of mask, in rising order of
// their data ids; a header part whose data part is not in mask counts as an
// image of its own.
std::vector<ImageUnit> ImageUnitsOf(CTarnwickDoc& document, std::uint32_t mask);

enum class ImageState { Same, Differs, NotOnPanel };

struct ImageComparison {
    ImageState state = ImageState::Same;
    // The lowest differing piece (Differs); with the exact method the
    // lowest differing byte.
    std::uint32_t firstDifference = 0;
};

// Compares every part of the image with the panel, by the method given. An
// image whose header place (or, without a header, whose first piece) reads
// as erased flash is not on the panel. 0, or 1 after recording.
int CompareImageWithPanel(CTarnwickDoc& document, const ImageUnit& image, Progress* progress,
                          ImageComparison& result, CompareMethod method = CompareMethod::Quick);

}  // namespace tarnwick
