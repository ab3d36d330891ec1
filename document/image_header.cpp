/*
 * Converts the two header layouts between their little-endian byte form and structs, keeps an
 * import file's headers in a list with derived results, and turns version words into text lines.
 * Each Decode reads the same offsets its Encode writes, so Decode of Bytes() gives back every
 * field. MakeImageHeaderRecord builds a record from one import header, and WriteHeaderRecord and
 * ReadHeaderRecord move that record to and from an ImagePart's file. ImportHeaderList keeps
 * entries in append order; its Compute methods and the checks set derived fields, and Append
 * clears them all, so they must be computed again after the last Append. The version helpers feed
 * ImageVersionLines, which LogImageVersions writes to a log.
 */
#include "document/image_header.h"

#include <algorithm>
#include <cstdio>

#include "app/le_bytes.h"
#include "app/message_format.h"
#include "app/string_table.h"
#include "codec/crc16.h"
#include "document/image_part.h"
#include "ports/log.h"

namespace tarnwick {

// ---------------------------------------------------------------------------
// Import header

ImportHeader ImportHeader::Decode(const std::uint8_t* b) {
    // The caller must supply kImportHeaderSize bytes at b; the fourteen words sit every 4 bytes
    // from 0 to 52.
    ImportHeader h;
    h.signature = le::Get32(b + 0);
    h.ImageType = le::Get32(b + 4);
    h.CeVersionMajor = le::Get32(b + 8);
    h.CeVersionMinor = le::Get32(b + 12);
    h.CeImageVersion = le::Get32(b + 16);
    h.AppVersion = le::Get32(b + 20);
    h.HardwareType = le::Get32(b + 24);
    h.HardwareSubtype = le::Get32(b + 28);
    h.reserved32 = le::Get32(b + 32);
    h.StartAddress = le::Get32(b + 36);
    h.AuxValue = le::Get32(b + 40);
    h.DataSize = le::Get32(b + 44);
    h.ImageAreaSize = le::Get32(b + 48);
    h.Attributes = le::Get32(b + 52);
    // 56 plus the 72 reserved bytes is exactly 128, so the copy ends at kImportHeaderSize; keeping
    // these bytes lets Encode write them back unchanged.
    std::copy(b + 56, b + kImportHeaderSize, h.reserved.begin());
    return h;
}

void ImportHeader::Encode(std::uint8_t* b) const {
    le::Put32(b + 0, signature);
    le::Put32(b + 4, ImageType);
    le::Put32(b + 8, CeVersionMajor);
    le::Put32(b + 12, CeVersionMinor);
    le::Put32(b + 16, CeImageVersion);
    le::Put32(b + 20, AppVersion);
    le::Put32(b + 24, HardwareType);
    le::Put32(b + 28, HardwareSubtype);
    le::Put32(b + 32, reserved32);
    le::Put32(b + 36, StartAddress);
    le::Put32(b + 40, AuxValue);
    le::Put32(b + 44, DataSize);
    le::Put32(b + 48, ImageAreaSize);
    le::Put32(b + 52, Attributes);
    std::copy(reserved.begin(), reserved.end(), b + 56);
}

std::array<std::uint8_t, kImportHeaderSize> ImportHeader::Bytes() const {
    // Zeroing is only a start, since Encode overwrites all 128 bytes: 14 words of 4 bytes plus 72
    // reserved.
    std::array<std::uint8_t, kImportHeaderSize> bytes{};
    Encode(bytes.data());
    return bytes;
}

// ---------------------------------------------------------------------------
// Import header list

void ImportHeaderList::ClearDerived() {
    compressTotal = 0;
    allValid = false;
    signaturesValid = false;
    startAddressesValid = false;
    attributesDefined = false;
    attributeCombinationsValid = false;
    compressTotalDone = false;
    dataOffsetsDone = false;
    hardwareConsistent = false;
    imageAreasConsistent = false;
    firstTypeValid = false;
}

void ImportHeaderList::Append(const ImportHeader& header) {
    // A new entry has DataOffset 0 until ComputeDataOffsets runs again, and every check that
    // passed for the shorter list has to run again.
    entries_.push_back(ImportHeaderEntry{header, 0});
    ClearDerived();
}

void ImportHeaderList::ComputeDataOffsets() {
    // 32-bit arithmetic like the file offsets it describes; an import file
    // is smaller than 4 GiB.
    std::uint32_t offset = kImportHeaderSize;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (i > 0) {
            // Each section's data is followed by the next 128-byte header. Example: entry 0 with
            // DataSize 1000 starts at 128, so entry 1 starts at 128 + 1000 + 128 = 1256. The sum
            // is unsigned 32-bit.
            offset = entries_[i - 1].DataOffset + entries_[i - 1].header.DataSize +
                     static_cast<std::uint32_t>(kImportHeaderSize);
        }
        entries_[i].DataOffset = offset;
    }
    dataOffsetsDone = true;
}

void ImportHeaderList::ComputeCompressTotal() {
    std::uint32_t total = 0;
    for (const auto& e : entries_) {
        // Only entries with bit 31 of Attributes count. Example: DataSize 4096 compressed and 2048
        // uncompressed give a total of 4096.
        if (e.header.IsCompressed()) total += e.header.DataSize;
    }
    compressTotal = total;
    compressTotalDone = true;
}

int ImportHeaderList::FindType(std::uint32_t type) const {
    // A linear scan that returns the first match. An empty list gives -1.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].header.ImageType == type) return static_cast<int>(i);
    }
    return -1;
}

bool ImportHeaderList::AllValid() {
    // Worked out again on every call from the current flags. After an Append, all of them are
    // false, so the result stays false until the checks run again.
    allValid = signaturesValid && startAddressesValid && attributesDefined &&
               attributeCombinationsValid && compressTotalDone && hardwareConsistent &&
               imageAreasConsistent;
    return allValid;
}

// ---------------------------------------------------------------------------
// Header record

ImageHeaderRecord ImageHeaderRecord::Decode(const std::uint8_t* b) {
    ImageHeaderRecord r;
    // The record is packed: recordVersion is 16-bit, so StartAddress sits at offset 6, and later
    // fields also sit at odd-looking offsets. These offsets are not the struct's memory layout.
    // The 6 fill bytes end at 58 + 6 = 64.
    r.magic = le::Get32(b + 0);
    r.recordVersion = le::Get16(b + 4);
    r.StartAddress = le::Get32(b + 6);
    r.StorageAddress = le::Get32(b + 10);
    r.SourceSize = le::Get32(b + 14);
    r.StoredSize = le::Get32(b + 18);
    r.SourceCrc = le::Get16(b + 22);
    r.StoredCrc = le::Get16(b + 24);
    r.CeVersionMajor = le::Get16(b + 26);
    r.CeVersionMinor = le::Get16(b + 28);
    r.CeImageVersion = le::Get32(b + 30);
    r.AppVersion = le::Get32(b + 34);
    r.AuxValue = le::Get32(b + 38);
    r.Flags = le::Get16(b + 42);
    r.NextHeaderAddress = le::Get32(b + 44);
    r.ImageAreaSize = le::Get32(b + 48);
    r.ImageType = le::Get32(b + 52);
    r.HardwareType = le::Get16(b + 56);
    std::copy(b + 58, b + kImageHeaderRecordSize, r.fill.begin());
    return r;
}

void ImageHeaderRecord::Encode(std::uint8_t* b) const {
    // These are the same offsets that Decode reads. b must hold 64 bytes.
    le::Put32(b + 0, magic);
    le::Put16(b + 4, recordVersion);
    le::Put32(b + 6, StartAddress);
    le::Put32(b + 10, StorageAddress);
    le::Put32(b + 14, SourceSize);
    le::Put32(b + 18, StoredSize);
    le::Put16(b + 22, SourceCrc);
    le::Put16(b + 24, StoredCrc);
    le::Put16(b + 26, CeVersionMajor);
    le::Put16(b + 28, CeVersionMinor);
    le::Put32(b + 30, CeImageVersion);
    le::Put32(b + 34, AppVersion);
    le::Put32(b + 38, AuxValue);
    le::Put16(b + 42, Flags);
    le::Put32(b + 44, NextHeaderAddress);
    le::Put32(b + 48, ImageAreaSize);
    le::Put32(b + 52, ImageType);
    le::Put16(b + 56, HardwareType);
    std::copy(fill.begin(), fill.end(), b + 58);
}

std::array<std::uint8_t, kImageHeaderRecordSize> ImageHeaderRecord::Bytes() const {
    std::array<std::uint8_t, kImageHeaderRecordSize> bytes{};
    Encode(bytes.data());
    return bytes;
}

std::uint16_t ImageHeaderRecord::Checksum() const {
    // The checksum covers the whole encoded record, including magic, version and fill, so a change
    // to any field changes it.
    const auto bytes = Bytes();
    return Crc16(bytes.data(), bytes.size(), kCrcInit);
}

ImageHeaderRecord MakeImageHeaderRecord(const ImportHeader& header, std::uint32_t storedSize,
                                        std::uint16_t sourceCrc, std::uint16_t storedCrc) {
    ImageHeaderRecord r;
    r.StartAddress = header.StartAddress;
    // No flash location is set here: StorageAddress is 0 and NextHeaderAddress is all ones.
    r.StorageAddress = 0;
    r.SourceSize = header.DataSize;
    r.StoredSize = storedSize;
    r.SourceCrc = sourceCrc;
    r.StoredCrc = storedCrc;
    // Only the low 16 bits of these 32-bit import words are kept. Example: a HardwareType of
    // 0x00010002 becomes 2.
    r.CeVersionMajor = static_cast<std::uint16_t>(header.CeVersionMajor);
    r.CeVersionMinor = static_cast<std::uint16_t>(header.CeVersionMinor);
    r.CeImageVersion = header.CeImageVersion;
    r.AppVersion = header.AppVersion;
    r.AuxValue = header.AuxValue;
    r.Flags = 0;
    // Only two attribute bits carry over, into flag bits 0 and 1. Example: Attributes 0x80000004
    // give Flags 0x0003, and any other set bit is dropped.
    if (header.Attributes & kAttrCompressed) r.Flags |= kRecordFlagCompressed;
    if (header.Attributes & kAttrHeaderFlag) r.Flags |= kRecordFlagAttr2;
    r.NextHeaderAddress = 0xFFFFFFFF;
    r.ImageAreaSize = header.ImageAreaSize;
    r.ImageType = header.ImageType;
    r.HardwareType = static_cast<std::uint16_t>(header.HardwareType);
    return r;
}

bool WriteHeaderRecord(ImagePart& part, const ImageHeaderRecord& record) {
    const auto bytes = record.Bytes();
    return part.Assign(bytes.data(), bytes.size());
}

std::optional<ImageHeaderRecord> ReadHeaderRecord(ImagePart& part) {
    // A part shorter than 64 bytes is turned away before its file is touched. A longer part has
    // only its first 64 bytes read.
    if (part.Size() < kImageHeaderRecordSize) return std::nullopt;
    std::array<std::uint8_t, kImageHeaderRecordSize> bytes{};
    File& file = part.GetFile();
    // After Assign, the file position sits at the end of the written bytes, so it has to be
    // rewound.
    if (file.Seek(0) != 0) return std::nullopt;
    if (file.Read(bytes.data(), bytes.size()) != static_cast<std::int64_t>(bytes.size())) {
        return std::nullopt;
    }
    return ImageHeaderRecord::Decode(bytes.data());
}

// ---------------------------------------------------------------------------
// Version words and description values

std::string VersionPrefix(std::uint32_t word) {
    return Text((word & 0x80000000u) ? 11014 : 11015);
}

std::array<unsigned, 4> VersionNumbers(std::uint32_t word) {
    // Bit 31 is masked off the first number, so it shows only in the prefix. Example: 0x81020304
    // and 0x01020304 both give 1, 2, 3, 4.
    return {(word >> 24) & 0x7Fu, (word >> 16) & 0xFFu, (word >> 8) & 0xFFu, word & 0xFFu};
}

namespace {
constexpr unsigned kTextCeRelease = 11256;   // "Ausgabestand Windows CE:\t%s\r\n"
constexpr unsigned kTextAppRelease = 11257;  // "Ausgabestand Applikation:\t%s\r\n"

std::string FormatNumbers(std::uint32_t word) {
    const auto n = VersionNumbers(word);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", n[0], n[1], n[2], n[3]);
    return buffer;
}
}  // namespace

std::string FormatVersionWord(std::uint32_t word) {
    // A single space joins the prefix chosen by bit 31 and the dotted numbers.
    return VersionPrefix(word) + " " + FormatNumbers(word);
}

void DescriptionValues::TakeFromImportHeader(const ImportHeader& header) {
    // The words are copied whole, without the 16-bit cut that MakeImageHeaderRecord makes.
    CeImageVersion = header.CeImageVersion;
    AppVersion = header.AppVersion;
    CeVersionMajor = header.CeVersionMajor;
    CeVersionMinor = header.CeVersionMinor;
    HardwareType = header.HardwareType;
    HardwareSubtype = header.HardwareSubtype;
    AuxValue = header.AuxValue;
    ImageAreaSize = header.ImageAreaSize;
}

std::vector<std::string> ImageVersionLines(const DescriptionValues& values) {
    // Two 32-bit signed values take at most 11 characters each, plus the dot, so 64 bytes are
    // enough.
    char buffer[64];
    // "%d.%d": the two words are shown signed, as the format has them.
    std::snprintf(buffer, sizeof buffer, "%d.%d", static_cast<std::int32_t>(values.CeVersionMajor),
                  static_cast<std::int32_t>(values.CeVersionMinor));
    // The first line is built with fixed text. The other two take their wording from the string
    // table through FormatText, and each is given one formatted version word.
    return {
        "Windows CE:\t" + std::string(buffer) + "\r\n",
        FormatText(Text(kTextCeRelease), {FormatVersionWord(values.CeImageVersion)}),
        FormatText(Text(kTextAppRelease), {FormatVersionWord(values.AppVersion)}),
    };
}

void LogImageVersions(Log& log, const DescriptionValues& values) {
    // The lines are appended in the order CE version, CE release, application release, all in
    // black normal style.
    for (const auto& line : ImageVersionLines(values)) log.AppendLog(line, kLogBlack, kLogNormal);
}

}  // namespace tarnwick
