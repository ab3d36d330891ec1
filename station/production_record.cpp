/*
 * Keeps the station's production record: one JSON line per panel event, appended through a
 * RecordFile and synced to disk. Helpers copy a bay's device info into a PanelRecord, turn that
 * into a line, and hash images with OpenSSL's EVP SHA-256. ProductionRecord guards the file, the
 * open flag, the run id and the attempt counter with one mutex. Open must succeed before Append
 * writes; it ends a cut-off last line and draws a fresh run id for NewAttempt. AppendLocked
 * measures the file before writing and truncates back when writing or syncing fails.
 */
#include "station/production_record.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <vector>

#include "app/command_line.h"
#include "app/json_text.h"
#include "app/message_format.h"
#include "app/string_table.h"
#include "link/bay.h"
#include "link/device_info.h"
#include "transfer/identify.h"

namespace tarnwick::station {
namespace {

constexpr unsigned kTextRecordOpen = 11400;   // "Das Produktionsprotokoll %s kann nicht …: %s"
constexpr unsigned kTextRecordWrite = 11401;

// 205 gives "2.05" and 1234 gives "12.34"; the largest value, 65535, gives "655.35", which fits.
std::string VersionText(std::uint16_t hundredths) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", hundredths / 100u, hundredths % 100u);
    return text;
}

// Two lower-case digits per byte; pair holds the two digits and the terminator.
std::string Hex(const unsigned char* bytes, std::size_t count) {
    std::string hex;
    for (std::size_t i = 0; i < count; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        hex += pair;
    }
    return hex;
}

class PosixFile final : public RecordFile {
public:
    ~PosixFile() override { Close(); }
    // O_APPEND puts every write at the current end. Any earlier descriptor is closed first.
    // Returns 0 or errno.
    int Open(const std::string& path) override {
        Close();
        fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        // A file one may append to but not read (rare) still takes lines.
        if (fd_ < 0 && errno == EACCES) fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        return fd_ < 0 ? errno : 0;
    }
    // A non-regular file reports size 0 and regular false, so callers neither read its last byte
    // nor truncate it.
    int Size(std::uint64_t& size, bool& regular) override {
        struct stat st{};
        if (::fstat(fd_, &st) != 0) return errno;
        regular = S_ISREG(st.st_mode);
        size = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
        return 0;
    }
    // A read of zero bytes, such as past the end, becomes EIO, because callers need exactly one
    // byte.
    int ReadByte(std::uint64_t offset, char& byte) override {
        const ssize_t n = ::pread(fd_, &byte, 1, static_cast<off_t>(offset));
        return n == 1 ? 0 : (n < 0 ? errno : EIO);
    }
    // Loops over partial writes and retries EINTR. A zero-byte write is reported as ENOSPC so the
    // loop cannot spin. written holds the bytes accepted before any failure.
    int Append(const char* data, std::size_t size, std::size_t& written) override {
        written = 0;
        while (written < size) {
            const ssize_t n = ::write(fd_, data + written, size - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) return ENOSPC;
            written += static_cast<std::size_t>(n);
        }
        return 0;
    }
    int Sync() override { return ::fsync(fd_) == 0 ? 0 : errno; }
    int Truncate(std::uint64_t size) override {
        return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno;
    }
    void Close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<RecordFile> PosixRecordFile() { return std::make_unique<PosixFile>(); }

// Any value not named, None included, gives "none".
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

// One byte is kept back in the zero-filled buffer, so the name stays terminated even if
// gethostname truncates it. A failure gives an empty name.
std::string StationName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// Milliseconds are split into whole seconds for gmtime_r and a remainder; 1500 ms gives
// 1970-01-01T00:00:01.500Z.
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

// bytesSent is always filled. The panel fields are filled only when flashSize is nonzero, and the
// bay's shown bootloader date wins over the reported one when set.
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

// A begun line carries result "begun" and has no end, error fields or seconds. A zero hardwareType
// counts as no answer, and then the version text and both date fields are empty, the date as null.
std::string RecordLine(const PanelRecord& r, RecordLineKind kind) {
    const bool final = kind == RecordLineKind::Final;
    const bool answered = r.hardwareType != 0;
    const std::string isoDate = answered ? BootloaderDateIso(r.bootloaderDate) : std::string{};
    Json line;
    line["attempt"] = r.attempt;
    line["result"] = final ? ResultWord(r.result) : "begun";
    line["station"] = r.station;
    line["start"] = IsoUtc(r.start);
    if (final) line["end"] = IsoUtc(r.end);
    line["port"] = r.port;
    line["device"] = r.device;
    line["command"] = r.command;
    if (!r.method.empty()) line["method"] = r.method;
    line["panel_type"] = r.panelType;
    line["hardware_type"] = r.hardwareType;
    line["bootloader_version"] = r.bootloaderVersion;
    line["bootloader_version_text"] = answered ? VersionText(r.bootloaderVersion) : "";
    line["bootloader_date"] = isoDate.empty() ? Json(nullptr) : Json(isoDate);
    line["bootloader_date_text"] = isoDate.empty() ? "" : BootloaderDateText(r.bootloaderDate);
    line["flash_size"] = r.flashSize;
    line["document"] = r.document;
    line["document_sha256"] = r.documentSha256;
    Json keywords = Json::array();
    // The components array holds at most one keyword. The mask is always eight hex digits, so 5
    // gives "0x00000005".
    if (const std::string keyword = ComponentKeyword(r.components); !keyword.empty()) keywords.push_back(keyword);
    line["components"] = keywords;
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%08X", r.components);
    line["components_mask"] = mask;
    if (final) {
        line["error_function"] = r.errorFunction;
        line["error_code"] = r.errorCode;
        line["error_text"] = r.errorText;
        const double seconds = std::chrono::duration<double>(r.end - r.start).count();
        // Clamped to zero if end is before start, then rounded to milliseconds: 1.23456 gives
        // 1.235.
        line["seconds"] = std::round(std::max(seconds, 0.0) * 1000.0) / 1000.0;
    }
    line["bytes_sent"] = r.bytesSent;
    return JsonText(line) + "\n";
}

// Returns an empty string if the digest fails. Otherwise the result is 64 hex characters for 32
// bytes.
std::string Sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return Hex(digest, length);
}

// Reads 64 KiB blocks. The final short block is still hashed through gcount after end of file sets
// failbit, and bad() separates a read error from the end. hex is untouched on failure.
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
    hex = Hex(digest, length);
    return true;
}

ProductionRecord::ProductionRecord(std::unique_ptr<RecordFile> file) : file_(std::move(file)) {}

ProductionRecord::~ProductionRecord() { Close(); }

bool ProductionRecord::IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

// Reopening closes the current file first. open_ stays false on any failure, so Append refuses,
// and path_ is set early so messages name the path.
bool ProductionRecord::Open(const std::string& path, std::string& message) {
    std::lock_guard lock(mutex_);
    if (open_) file_->Close();
    open_ = false;
    path_ = path;
    if (const int error = file_->Open(path); error != 0) {
        message = FormatText(Text(kTextRecordOpen), {path, std::string(std::strerror(error))});
        return false;
    }
    // A last line without its end (cut off before this program took its
    // bytes back) would swallow the first new line: end it.
    std::uint64_t size = 0;
    bool regular = false;
    char last = '\n';
    // last starts as a newline, so a device, an empty file, or a failed Size or ReadByte appends
    // nothing.
    if (file_->Size(size, regular) == 0 && regular && size > 0 && file_->ReadByte(size - 1, last) == 0 &&
        last != '\n') {
        if (!AppendLocked("\n", message)) {
            file_->Close();
            return false;
        }
    }
    std::random_device random;
    char run[24];
    // The run id is twelve hex digits: eight from one draw and four from the low 16 bits of
    // another. Attempts start again at 1 under it, e.g. "<run>-1".
    std::snprintf(run, sizeof run, "%08x%04x", random(), random() & 0xFFFFu);
    run_ = run;
    attempts_ = 0;
    open_ = true;
    return true;
}

std::string ProductionRecord::NewAttempt() {
    std::lock_guard lock(mutex_);
    // Incremented under the lock, so bays asking at once get distinct numbers.
    return run_ + "-" + std::to_string(++attempts_);
}

// The caller holds mutex_. A Sync failure counts like a write failure, so a line that went in but
// was not synced is also taken back.
bool ProductionRecord::AppendLocked(const std::string& line, std::string& message) {
    std::uint64_t before = 0;
    bool regular = false;
    const int sized = file_->Size(before, regular);
    std::size_t written = 0;
    int error = file_->Append(line.data(), line.size(), written);
    if (error == 0) error = file_->Sync();
    if (error == 0) return true;
    // Take back what went in, so that no torn line is left to swallow the
    // next one; the size is that before this line (the lock keeps the
    // other bays out meanwhile).
    if (sized == 0 && regular) {
        file_->Truncate(before);
        file_->Sync();
    }
    message = FormatText(Text(kTextRecordWrite), {path_, std::string(std::strerror(error))});
    return false;
}

bool ProductionRecord::Append(const PanelRecord& record, RecordLineKind kind, std::string& message) {
    // The line is built before taking the lock, so formatting does not hold up the other bays.
    const std::string line = RecordLine(record, kind);
    std::lock_guard lock(mutex_);
    if (!open_) {
        message = FormatText(Text(kTextRecordWrite), {path_, std::string(std::strerror(EBADF))});
        return false;
    }
    return AppendLocked(line, message);
}

// Safe to call repeatedly; the destructor calls it too.
void ProductionRecord::Close() {
    std::lock_guard lock(mutex_);
    if (open_) file_->Close();
    open_ = false;
}

}  // namespace tarnwick::station
