#pragma once
// The production record: one JSON object per line and panel, appended to a
// file and forced to the disk when the panel ends, so that a station never
// leaves a panel without its line (which image, which panel, how it ended).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "station/station.h"

namespace tarnwick {
class Bay;
}

namespace tarnwick::station {

struct PanelRecord {
    std::chrono::system_clock::time_point start{};
    std::chrono::system_clock::time_point end{};
    std::string port;
    std::string command;  // "download", "verify", "identify"
    // What the panel reported; empty and zero when it never answered.
    std::string panelType;
    std::uint32_t hardwareType = 0;
    std::uint16_t bootloaderVersion = 0;
    std::uint32_t bootloaderDate = 0xFFFFFFFF;
    std::uint32_t flashSize = 0;
    std::string document;        // the path as given; empty for identify
    std::string documentSha256;  // lower-case hex; empty for identify
    std::uint32_t components = 0;
    PanelResult result = PanelResult::None;
    std::uint32_t errorFunction = 0;
    std::uint32_t errorCode = 0;
    std::string errorText;
    std::uint64_t bytesSent = 0;
    std::string method;  // a verify's: "quick" or "exact"; empty for other commands
};

// Takes the panel's description from a bay after its command has ended, and
// the bytes its port sent since it had sent bytesBefore.
void TakePanelFrom(Bay& bay, std::uint64_t bytesBefore, PanelRecord& record);

// The record's line for a panel: one JSON object and "\n".
std::string RecordLine(const PanelRecord& record);

// "2026-12-13T00:15:02.125Z"
std::string IsoUtc(std::chrono::system_clock::time_point time);

// The SHA-256 of a file's bytes as lower-case hex; false when the file
// cannot be read to its end.
bool FileSha256(const std::string& path, std::string& hex);

// "ok", "failed", "cancelled", "differs" ("none" before a result).
const char* ResultWord(PanelResult result);

// A JSON string literal of text (quotes and escapes included).
std::string JsonString(const std::string& text);

// The record file, shared by the bays of a station (Append is thread-safe).
class ProductionRecord {
public:
    ProductionRecord() = default;
    ~ProductionRecord();
    ProductionRecord(const ProductionRecord&) = delete;
    ProductionRecord& operator=(const ProductionRecord&) = delete;

    // Opens (or creates) path for appending. False with the reason in
    // message (user's language).
    bool Open(const std::string& path, std::string& message);
    bool IsOpen() const { return fd_ >= 0; }
    // Writes the panel's line and forces it to the disk. False, with the
    // reason in message, when either fails.
    bool Append(const PanelRecord& record, std::string& message);
    void Close();

private:
    std::mutex mutex_;
    int fd_ = -1;
    std::string path_;
};

}  // namespace tarnwick::station
