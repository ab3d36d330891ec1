#include "cli/identity_json.h"

#include <cstdio>

#include "osimage/image_header.h"
#include "transfer/identify.h"

namespace tarnwick {
namespace {

// A JSON string: the texts here are panel type names and version words, but
// nothing a panel reports may break the object.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

class Object {
public:
    Object& Add(const char* key, const std::string& rawValue) {
        text_ += (text_.empty() ? "{" : ",") + Quoted(key) + ":" + rawValue;
        return *this;
    }
    Object& Number(const char* key, std::uint64_t value) { return Add(key, std::to_string(value)); }
    Object& Text(const char* key, const std::string& value) { return Add(key, Quoted(value)); }
    Object& Flag(const char* key, bool value) { return Add(key, value ? "true" : "false"); }
    std::string Close() const { return text_.empty() ? "{}" : text_ + "}"; }

private:
    std::string text_;
};

template <typename Items, typename Make>
std::string Array(const Items& items, Make&& make) {
    std::string text = "[";
    for (const auto& item : items) {
        if (text.size() > 1) text += ",";
        text += make(item);
    }
    return text + "]";
}

std::string VersionText(std::uint16_t hundredths) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", hundredths / 100u, hundredths % 100u);
    return text;
}

}  // namespace

std::string IdentityJson(const PanelIdentity& id) {
    const std::string sectors = Array(id.sectors, [](const SectorRun& run) {
        return Object().Number("count", run.count).Number("size", run.size).Close();
    });
    const std::string images = Array(id.images, [](const PanelImageEntry& entry) {
        const ImageHeaderRecord& r = entry.record;
        return Object()
            .Number("header_address", entry.headerAddress)
            .Number("image_type", r.ImageType)
            .Number("storage_address", r.StorageAddress)
            .Number("stored_size", r.StoredSize)
            .Number("source_size", r.SourceSize)
            .Number("stored_crc", r.StoredCrc)
            .Number("next_header_address", r.NextHeaderAddress)
            .Number("ce_version_major", r.CeVersionMajor)
            .Number("ce_version_minor", r.CeVersionMinor)
            .Number("ce_image_version", r.CeImageVersion)
            .Number("app_version", r.AppVersion)
            .Text("ce_image_version_text", FormatVersionWord(r.CeImageVersion))
            .Text("app_version_text", FormatVersionWord(r.AppVersion))
            .Flag("checksum_ok", entry.checksumMatches)
            .Close();
    });
    return Object()
        .Text("panel_type", id.typeName)
        .Number("hardware_type", id.hardwareType)
        .Number("bootloader_version", id.bootloaderVersion)
        .Text("bootloader_version_text", VersionText(id.bootloaderVersion))
        .Number("bootloader_date", id.bootloaderDate)
        .Text("bootloader_date_text", BootloaderDateText(id.bootloaderDate))
        .Number("flash_start", id.flashStart)
        .Number("flash_size", id.flashSize)
        .Number("loader_start", id.loaderStart)
        .Number("loader_size", id.loaderSize)
        .Number("image_area_start", id.imageAreaStart)
        .Number("image_area_size", id.imageAreaSize)
        .Add("sectors", sectors)
        .Flag("valid_data", id.validData)
        .Add("images", images)
        .Close();
}

}  // namespace tarnwick
