/*
 * Keeps one image part: a temporary file that holds the part's bytes, plus the size, address,
 * checksum and packed values recorded for it in the document. Assign fills the file directly.
 * SerializeRecord moves the fixed numeric record to or from the document. SerializeData compresses
 * the file into the document on save and decodes it back on load, checking length and both
 * checksums. On save, SerializeData sets dataOffset_, packedSize_ and both checksums, so a record
 * stored afterwards carries them. On load, the record must be read first, because SerializeData
 * relies on dataOffset_, packedSize_, size_ and the checksums it filled. The destructor and move
 * assignment remove the temporary file held at that moment.
 */
#include "document/image_part.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "app/error_codes.h"
#include "app/error_state.h"
#include "app/le_bytes.h"
#include "codec/crc16.h"
#include "codec/lz_codec.h"
#include "document/checked_file.h"

namespace tarnwick {
namespace {

// Crc16 takes at most 32768 bytes at a time; longer data runs on in pieces.
std::uint16_t ChecksumOf(const void* data, std::size_t n) {
    // Each piece continues from the previous result. Example: 70000 bytes run as 32768, 32768 and
    // 4432, and n of 0 returns kCrcInit.
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint16_t crc = kCrcInit;
    while (n > 0) {
        const std::size_t piece = n < 32768 ? n : 32768;
        crc = Crc16(p, piece, crc);
        p += piece;
        n -= piece;
    }
    return crc;
}

}  // namespace

std::string ImagePart::TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    if (dir == nullptr || *dir == '\0') return "/tmp";
    return dir;
}

ImagePart::ImagePart() {
    std::string name = TempFolder();
    // The name is never empty here, so back() is valid. mkostemp replaces the six X characters
    // with a unique name and creates the file.
    if (name.back() != '/') name += '/';
    name += "expXXXXXX";
    int fd;
    // The call is retried only after EINTR. Any other failure leaves file_ without a file, so the
    // part cannot store data.
    do {
        fd = ::mkostemp(name.data(), O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) file_.Adopt(fd, name);
}

ImagePart::~ImagePart() { Release(); }

void ImagePart::Release() {
    if (file_.IsOpen()) {
        // The path is copied before Close so the file can be unlinked after its descriptor is
        // gone.
        const std::string path = file_.Path();
        file_.Close();
        ::unlink(path.c_str());  // a leftover temporary file is not worth a message
    }
}

ImagePart::ImagePart(ImagePart&& other) noexcept
    : id_(other.id_),
      dataOffset_(other.dataOffset_),
      size_(other.size_),
      address_(other.address_),
      checksum_(other.checksum_),
      packedSize_(other.packedSize_),
      packedChecksum_(other.packedChecksum_),
      file_(std::move(other.file_)) {}

ImagePart& ImagePart::operator=(ImagePart&& other) noexcept {
    // A self-move is skipped, because Release would delete the file that is meant to stay.
    // Otherwise this part's own file is removed before it takes over the other one's.
    if (this != &other) {
        Release();
        id_ = other.id_;
        dataOffset_ = other.dataOffset_;
        size_ = other.size_;
        address_ = other.address_;
        checksum_ = other.checksum_;
        packedSize_ = other.packedSize_;
        packedChecksum_ = other.packedChecksum_;
        file_ = std::move(other.file_);
    }
    return *this;
}

bool ImagePart::Assign(const void* data, std::size_t n) {
    // size_ is 32-bit, so larger data is refused.
    if (!HasFile() || n > 0xFFFFFFFFu) return false;
    if (file_.Seek(0) != 0 || !file_.Write(data, n)) return false;
    size_ = static_cast<std::uint32_t>(n);
    // The checksum is taken from the caller's buffer, not read back from the file.
    checksum_ = ChecksumOf(data, n);
    return true;
}

bool ImagePart::SerializeRecord(Archive& archive) {
    File& doc = archive.GetFile();
    // Zero start so the reserved tail stays zero. Words sit at 0, 4, 8, 12 and 18, halves at 16
    // and 22.
    std::uint8_t record[kPartRecordSize] = {};
    if (archive.IsStoring()) {
        le::Put32(record + 0, id_);
        le::Put32(record + 4, dataOffset_);
        le::Put32(record + 8, size_);
        le::Put32(record + 12, address_);
        le::Put16(record + 16, checksum_);
        le::Put32(record + 18, packedSize_);
        le::Put16(record + 22, packedChecksum_);
        // The 18 reserved bytes stay zero.
        return doc.Write(record, sizeof record);
    }
    const std::int64_t pos = doc.Position();
    // When loading, the whole record must end at or before LoadLimit().
    if (pos < 0 || pos + static_cast<std::int64_t>(kPartRecordSize) > archive.LoadLimit()) {
        return false;
    }
    if (doc.Read(record, sizeof record) != static_cast<std::int64_t>(sizeof record)) return false;
    id_ = le::Get32(record + 0);
    dataOffset_ = le::Get32(record + 4);
    size_ = le::Get32(record + 8);
    address_ = le::Get32(record + 12);
    checksum_ = le::Get16(record + 16);
    packedSize_ = le::Get32(record + 18);
    packedChecksum_ = le::Get16(record + 22);
    return true;
}

bool ImagePart::SerializeData(Archive& archive) {
    File& doc = archive.GetFile();
    if (archive.IsStoring()) {
        // The part's bytes must come back whole: a stream cut short would be
        // a damaged image in a file that looks fine.
        if (!HasFile() || file_.Seek(0) != 0) {
            ReportError(kFnSavePartData, kErrorFileRead);
            return false;
        }
        // The stream starts at the document's current position, which becomes dataOffset_.
        const std::int64_t start = doc.Position();
        if (start < 0) {
            ReportError(kFnSavePartData, kErrorFileWrite);
            return false;
        }
        CheckedFile source(file_);
        CheckedFile destination(doc);
        CodecContext context = RunningChecksumContext();
        context.dataLength = size_;
        EncodeStream(destination, source, context);
        // A short read is reported as a read error, even though earlier blocks are already
        // written, and it takes priority over any write error.
        if (context.status == kCodecShortInput || source.ReadFailed()) {
            ReportError(kFnSavePartData, kErrorFileRead);
            return false;
        }
        const std::int64_t end = start + static_cast<std::int64_t>(context.blockLength);
        // Offsets in the file are 32-bit: a document must stay below 4 GiB.
        if (context.status != kCodecOk || destination.WriteFailed() || doc.Position() != end ||
            end > static_cast<std::int64_t>(0xFFFFFFFFu)) {
            ReportError(kFnSavePartData, kErrorFileWrite);
            return false;
        }
        // The fields change only after every check passes, so a failed save keeps the old values.
        dataOffset_ = static_cast<std::uint32_t>(start);
        checksum_ = context.dataChecksum;
        packedChecksum_ = context.blockChecksum;
        packedSize_ = context.blockLength;
        return true;
    }

    // Loading: the stream must lie whole in front of the document's header.
    const std::int64_t streamEnd =
        static_cast<std::int64_t>(dataOffset_) + static_cast<std::int64_t>(packedSize_);
    // Example: offset 1000 with packedSize 500 needs a LoadLimit of at least 1500.
    if (streamEnd > archive.LoadLimit()) {
        ReportError(kFnLoadPartData, kErrorFileDataUnreadable);
        return false;
    }
    // The part's own file is the destination here, so failing to rewind it counts as a write
    // error.
    if (!HasFile() || file_.Seek(0) != 0) {
        ReportError(kFnLoadPartData, kErrorFileWrite);
        return false;
    }
    if (doc.Seek(dataOffset_) != static_cast<std::int64_t>(dataOffset_)) {
        ReportError(kFnLoadPartData, kErrorFileDataUnreadable);
        return false;
    }
    CheckedFile source(doc);
    source.SetReadEnd(streamEnd);
    CheckedFile destination(file_);
    CodecContext context = RunningChecksumContext();
    context.blockLength = packedSize_;
    DecodeStream(destination, source, context);
    // A write failure is checked first, so it is reported as a write error whatever status
    // DecodeStream left.
    if (destination.WriteFailed()) {
        ReportError(kFnLoadPartData, kErrorFileWrite);
        return false;
    }
    // Status, both running checksums and the decoded length must all match the values from the
    // record, or the data counts as unreadable.
    if (context.status == kCodecOk && context.dataChecksum == checksum_ &&
        context.blockChecksum == packedChecksum_ && context.dataLength == size_) {
        return true;
    }
    ReportError(kFnLoadPartData, kErrorFileDataUnreadable);
    return false;
}

}  // namespace tarnwick
