#pragma once
// The production record: one JSON object per line, appended to a file and
// forced to the disk. It is written ahead: before a panel is first erased or
// written, a line with "result": "begun" is on the disk, and the panel's
// final line (the same "attempt") follows when it ends. A begun line without
// its final line tells a reader that the panel may be partly written (the PC
// lost power, the program was killed). A panel that cannot get its begun
// line is not touched.
//
// A line is whole or absent: an append that fails takes its partial bytes
// back, and a record whose last line was cut off (by an older program, a
// power cut) gets a line end before the first new line.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "station/station.h"

namespace tarnwick {
class Bay;
}

namespace tarnwick::station {

struct PanelRecord {
    std::string attempt;  // unique in the file; the begun and the final line share it
    std::string station;  // the host name of the PC
    std::chrono::system_clock::time_point start{};
    std::chrono::system_clock::time_point end{};
    std::string port;     // as named: COM3, /dev/ttyUSB0, rfc2217://host:4001
    std::string device;   // what was opened: the device path or the URL
    std::string command;  // "download", "verify", "identify"
    std::string method;   // a verify's comparison, "quick" or "exact"; empty: not written
    // What the panel reported; empty and zero when it never answered.
    std::string panelType;
    std::uint32_t hardwareType = 0;
    std::uint16_t bootloaderVersion = 0;
    std::uint32_t bootloaderDate = 0xFFFFFFFF;
    std::uint32_t flashSize = 0;
    std::string document;        // absolute path; empty for identify
    std::string documentSha256;  // lower-case hex of the image sent; empty for identify
    std::uint32_t components = 0;
    PanelResult result = PanelResult::None;
    std::uint32_t errorFunction = 0;
    std::uint32_t errorCode = 0;
    std::string errorText;
    std::uint64_t bytesSent = 0;
};

enum class RecordLineKind { Begun, Final };

// Takes the panel's description from a bay once its connection has read it,
// and the bytes its port sent since it had sent bytesBefore.
void TakePanelFrom(Bay& bay, std::uint64_t bytesBefore, PanelRecord& record);

// The record's line for a panel: one JSON object and "\n". A begun line
// holds what is known before the panel is touched.
std::string RecordLine(const PanelRecord& record, RecordLineKind kind = RecordLineKind::Final);

// "2026-12-13T00:15:02.125Z"
std::string IsoUtc(std::chrono::system_clock::time_point time);

// The SHA-256 of bytes, of a file's bytes, as lower-case hex; false when the
// file cannot be read to its end.
std::string Sha256(const std::string& bytes);
bool FileSha256(const std::string& path, std::string& hex);

// "ok", "failed", "cancelled", "differs" ("none" before a result).
const char* ResultWord(PanelResult result);

// This PC's name as the record gives it.
std::string StationName();

// The file beneath the record. The real one is a POSIX file; tests give one
// that fails as a full disk or a removed stick does. Each call answers 0 or
// an errno value.
class RecordFile {
public:
    virtual ~RecordFile() = default;
    virtual int Open(const std::string& path) = 0;
    // The size of a regular file; regular false for a device (nothing to
    // look at or take back there).
    virtual int Size(std::uint64_t& size, bool& regular) = 0;
    virtual int ReadByte(std::uint64_t offset, char& byte) = 0;
    // Appends; written tells how many bytes went in before a failure.
    virtual int Append(const char* data, std::size_t size, std::size_t& written) = 0;
    virtual int Sync() = 0;
    virtual int Truncate(std::uint64_t size) = 0;
    virtual void Close() = 0;
};

std::unique_ptr<RecordFile> PosixRecordFile();

// The record file, shared by the bays of a station (Append is thread-safe).
class ProductionRecord {
public:
    explicit ProductionRecord(std::unique_ptr<RecordFile> file = PosixRecordFile());
    ~ProductionRecord();
    ProductionRecord(const ProductionRecord&) = delete;
    ProductionRecord& operator=(const ProductionRecord&) = delete;

    // Opens (or creates) path for appending and ends a cut-off last line.
    // False with the reason in message (user's language).
    bool Open(const std::string& path, std::string& message);
    bool IsOpen() const;
    // A new attempt id, unique in this file.
    std::string NewAttempt();
    // Writes the panel's line and forces it to the disk. False, with the
    // reason in message, when either fails; the file then holds no part of
    // the line.
    bool Append(const PanelRecord& record, RecordLineKind kind, std::string& message);
    bool Append(const PanelRecord& record, std::string& message) {
        return Append(record, RecordLineKind::Final, message);
    }
    void Close();

private:
    bool AppendLocked(const std::string& line, std::string& message);

    mutable std::mutex mutex_;
    std::unique_ptr<RecordFile> file_;
    bool open_ = false;
    std::string path_;
    std::string run_;       // random, per opening
    unsigned attempts_ = 0;
};

}  // namespace tarnwick::station
