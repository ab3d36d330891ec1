#include "station/production_record.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>

#include "app/message_format.h"
#include "app/string_table.h"
#include "link/bay.h"
#include "link/device_info.h"
#include "transfer/identify.h"

namespace tarnwick::station {
namespace {

constexpr unsigned kTextRecordOpen = 11400;   // "Das Produktionsprotokoll %s kann nicht …: %s"
constexpr unsigned kTextRecordWrite = 11401;

class Object {
public:
    Object& Raw(const char* key, const std::string& value) {
        text_ += (text_.empty() ? "{" : ",") + JsonString(key) + ":" + value;
        return *this;
    }
    Object& Number(const char* key, std::uint64_t value) { return Raw(key, std::to_string(value)); }
    Object& Text(const char* key, const std::string& value) { return Raw(key, JsonString(value)); }
    std::string Close() const { return text_ + "}"; }

private:
    std::string text_;
};

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
    return text;
}

std::string VersionText(std::uint16_t hundredths) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", hundredths / 100u, hundredths % 100u);
    return text;
}

}  // namespace

const char* ResultWord(PanelResult result) {
    switch (result) {
    case PanelResult::Ok: return "ok";
    case PanelResult::Failed: return "failed";
    case PanelResult::Cancelled: return "cancelled";
    case PanelResult::Differs: return "differs";
    case PanelResult::None: break;
    }
    return "none";
}

std::string JsonString(const std::string& text) {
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

std::string IsoUtc(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

void TakePanelFrom(Bay& bay, std::uint64_t bytesBefore, PanelRecord& record) {
    const DeviceInfo& info = bay.Info();
    record.bytesSent = bay.Port().BytesWritten() - bytesBefore;
    if (info.flashSize == 0) return;  // the panel never described itself
    record.hardwareType = info.hardwareType;
    record.panelType = PanelTypeName(info.hardwareType);
    record.bootloaderVersion = info.BootloaderVersion();
    record.bootloaderDate = bay.shownBootloaderDate != kNoDate ? bay.shownBootloaderDate : info.bootloaderDate;
    record.flashSize = info.flashSize;
}

std::string RecordLine(const PanelRecord& r) {
    const double seconds = std::chrono::duration<double>(r.end - r.start).count();
    Object line;
    line.Text("start", IsoUtc(r.start))
        .Text("end", IsoUtc(r.end))
        .Text("port", r.port)
        .Text("command", r.command)
        .Text("panel_type", r.panelType)
        .Number("hardware_type", r.hardwareType)
        .Number("bootloader_version", r.bootloaderVersion)
        .Text("bootloader_version_text", r.hardwareType != 0 ? VersionText(r.bootloaderVersion) : "")
        .Number("bootloader_date", r.bootloaderDate)
        .Text("bootloader_date_text", r.bootloaderDate != kNoDate ? BootloaderDateText(r.bootloaderDate) : "")
        .Number("flash_size", r.flashSize)
        .Text("document", r.document)
        .Text("document_sha256", r.documentSha256)
        .Number("components", r.components)
        .Text("result", ResultWord(r.result))
        .Number("error_function", r.errorFunction)
        .Number("error_code", r.errorCode)
        .Text("error_text", r.errorText)
        .Raw("seconds", Seconds(seconds))
        .Number("bytes_sent", r.bytesSent);
    if (!r.method.empty()) line.Text("method", r.method);
    return line.Close() + "\n";
}

bool FileSha256(const std::string& path, std::string& hex) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return false;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize n = in.gcount();
        if (n > 0 && EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
            return false;
    }
    if (in.bad()) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return false;
    hex.clear();
    for (unsigned i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return true;
}

ProductionRecord::~ProductionRecord() { Close(); }

bool ProductionRecord::Open(const std::string& path, std::string& message) {
    std::lock_guard lock(mutex_);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        message = FormatText(Text(kTextRecordOpen), {path, std::string(std::strerror(errno))});
        return false;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    path_ = path;
    return true;
}

bool ProductionRecord::Append(const PanelRecord& record, std::string& message) {
    const std::string line = RecordLine(record);
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        message = FormatText(Text(kTextRecordWrite), {path_, std::string(std::strerror(EBADF))});
        return false;
    }
    // One write per line: with O_APPEND the lines of several bays never mix.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            message = FormatText(Text(kTextRecordWrite), {path_, std::string(std::strerror(n < 0 ? errno : ENOSPC))});
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd_) != 0) {
        message = FormatText(Text(kTextRecordWrite), {path_, std::string(std::strerror(errno))});
        return false;
    }
    return true;
}

void ProductionRecord::Close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace tarnwick::station
