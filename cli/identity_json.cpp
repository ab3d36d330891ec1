#include "cli/identity_json.h"

#include <cstdio>
#include <optional>

#include "document/image_header.h"
#include "document/tarnwick_doc.h"
#include "transfer/identify.h"

namespace tarnwick {
namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when the
// bytes there are not one (a stray continuation byte, a cut-off sequence, an
// overlong form, a surrogate, a code point beyond U+10FFFF).
std::size_t Utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

// A JSON string. The texts come from the panel and from the language file,
// which may not be UTF-8 (a file saved as Latin-1): a byte that is not part
// of a well-formed sequence becomes U+FFFD, so that every parser takes the
// object, and nothing a panel reports may break it.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t n = Utf8Length(text, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out.append(text, i, n);
        }
        i += n;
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
    // null for a value the panel did not give.
    Object& NumberOrNull(const char* key, std::optional<std::uint64_t> value) {
        return Add(key, value ? std::to_string(*value) : "null");
    }
    Object& TextOrNull(const char* key, const std::optional<std::string>& value) {
        return Add(key, value ? Quoted(*value) : "null");
    }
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

// 0xFFFF in the hardware block: the panel gives no version.
constexpr std::uint16_t kNoVersion = 0xFFFF;

std::optional<std::string> VersionText(std::uint16_t hundredths) {
    if (hundredths == kNoVersion) return std::nullopt;
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", hundredths / 100u, hundredths % 100u);
    return text;
}

// The date's hex digits read as decimal ones (0x24121999 is 24.12.1999).
// Not a date: not given (0xFFFFFFFF), a digit above 9, a day or month that
// no calendar has, or the value of a date that could not be read (1).
struct Date {
    unsigned day, month, year;
};
std::optional<Date> DecodeDate(std::uint32_t date) {
    for (int shift = 0; shift < 32; shift += 4)
        if (((date >> shift) & 0xF) > 9) return std::nullopt;
    const auto decimal = [](std::uint32_t bcd) {
        unsigned value = 0;
        for (int shift = 12; shift >= 0; shift -= 4) value = value * 10 + ((bcd >> shift) & 0xF);
        return value;
    };
    const Date d{decimal((date >> 24) & 0xFF), decimal((date >> 16) & 0xFF), decimal(date & 0xFFFF)};
    if (d.day < 1 || d.day > 31 || d.month < 1 || d.month > 12 || d.year < 1) return std::nullopt;
    return d;
}

std::optional<std::string> IsoDate(std::uint32_t date) {
    const auto d = DecodeDate(date);
    if (!d) return std::nullopt;
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", d->year, d->month, d->day);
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
            .Number("id", CTarnwickDoc::DataPartId(r.ImageType))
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
        .NumberOrNull("bootloader_version", id.bootloaderVersion == kNoVersion
                                                ? std::nullopt
                                                : std::optional<std::uint64_t>(id.bootloaderVersion))
        .TextOrNull("bootloader_version_text", VersionText(id.bootloaderVersion))
        .TextOrNull("bootloader_date", IsoDate(id.bootloaderDate))
        .TextOrNull("bootloader_date_text", DecodeDate(id.bootloaderDate)
                                                ? std::optional<std::string>(BootloaderDateText(id.bootloaderDate))
                                                : std::nullopt)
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
