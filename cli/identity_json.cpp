/*
 * Builds the JSON text that describes a PanelIdentity. Counts and addresses go in as JSON numbers.
 * Values the panel did not supply (a version of 0xFFFF, a date with no ISO form) become null. Each
 * sector run becomes a {count, size} object, and each image header goes through ImageOf; both
 * arrays keep the input order. JsonText turns the finished object into text.
 */
#include "cli/identity_json.h"

#include <cstdio>

#include "app/json_text.h"
#include "document/image_header.h"
#include "document/tarnwick_doc.h"
#include "transfer/identify.h"

namespace tarnwick {
namespace {

// 0xFFFF in the hardware block: the panel gives no version.
constexpr std::uint16_t kNoVersion = 0xFFFF;

// null for a value the panel did not give.
Json VersionText(std::uint16_t hundredths) {
    if (hundredths == kNoVersion) return nullptr;
    char text[16];
    // The value is read as hundredths, so 123 gives "1.23" and 5 gives "0.05"; the largest
    // non-0xFFFF value, 65534, gives "655.34", which fits the buffer.
    std::snprintf(text, sizeof text, "%u.%02u", hundredths / 100u, hundredths % 100u);
    return text;
}

Json ImageOf(const PanelImageEntry& entry) {
    const ImageHeaderRecord& r = entry.record;
    Json image;
    // Besides the raw header fields, each image carries an id taken from its type, text forms of
    // both version words, and whether its checksum matched.
    image["id"] = CTarnwickDoc::DataPartId(r.ImageType);
    image["header_address"] = entry.headerAddress;
    image["image_type"] = r.ImageType;
    image["storage_address"] = r.StorageAddress;
    image["stored_size"] = r.StoredSize;
    image["source_size"] = r.SourceSize;
    image["stored_crc"] = r.StoredCrc;
    image["next_header_address"] = r.NextHeaderAddress;
    image["ce_version_major"] = r.CeVersionMajor;
    image["ce_version_minor"] = r.CeVersionMinor;
    image["ce_image_version"] = r.CeImageVersion;
    image["app_version"] = r.AppVersion;
    image["ce_image_version_text"] = FormatVersionWord(r.CeImageVersion);
    image["app_version_text"] = FormatVersionWord(r.AppVersion);
    image["checksum_ok"] = entry.checksumMatches;
    return image;
}

}  // namespace

std::string IdentityJson(const PanelIdentity& id) {
    const std::string iso = BootloaderDateIso(id.bootloaderDate);
    Json object;
    object["panel_type"] = id.typeName;
    object["hardware_type"] = id.hardwareType;
    // Both the number and its text are null for 0xFFFF, so a script never mistakes it for version
    // 655.35.
    object["bootloader_version"] =
        id.bootloaderVersion == kNoVersion ? Json(nullptr) : Json(id.bootloaderVersion);
    object["bootloader_version_text"] = VersionText(id.bootloaderVersion);
    // Both date keys follow whether the ISO form came out empty, so the text form is null too in
    // that case.
    object["bootloader_date"] = iso.empty() ? Json(nullptr) : Json(iso);
    object["bootloader_date_text"] = iso.empty() ? Json(nullptr) : Json(BootloaderDateText(id.bootloaderDate));
    object["flash_start"] = id.flashStart;
    object["flash_size"] = id.flashSize;
    object["loader_start"] = id.loaderStart;
    object["loader_size"] = id.loaderSize;
    object["image_area_start"] = id.imageAreaStart;
    object["image_area_size"] = id.imageAreaSize;
    Json sectors = Json::array();
    for (const SectorRun& run : id.sectors) sectors.push_back(Json{{"count", run.count}, {"size", run.size}});
    object["sectors"] = sectors;
    object["valid_data"] = id.validData;
    Json images = Json::array();
    for (const PanelImageEntry& entry : id.images) images.push_back(ImageOf(entry));
    object["images"] = images;
    return JsonText(object);
}

}  // namespace tarnwick
