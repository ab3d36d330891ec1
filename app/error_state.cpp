/*
 * Records failures and turns them into message text. Each thread reports to the record a
 * thread-local pointer selects: the one set by the innermost live ErrorRecordBinding, or else the
 * process-wide default. ReportError appends entries, TakeErrorForShowing and MarkErrorShown move
 * the first entry into lastShown and empty the list, and MessageFor maps the low byte of a code to
 * a string id. Every access to a record holds that record's mutex.
 */
#include "app/error_state.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <optional>

#include "app/error_codes.h"
#include "app/string_table.h"

namespace tarnwick {
namespace {

// Reports beyond this count are dropped, though their source text is still stored.
constexpr std::size_t kMaxEntries = 5;

// The calling thread's record; nullptr: the default one.
thread_local ErrorRecord* boundRecord = nullptr;

ErrorRecord& Record() { return CurrentErrorRecord(); }

// code is one byte because MessageFor compares only the low byte of a reported code.
struct CodeText {
    std::uint8_t code;
    unsigned stringId;
};

// Searched from the first row; codes that share a text share a number.
constexpr std::array<CodeText, 34> kCodeTable{{
    {kErrorDeviceChecksum, 10000},
    {kErrorSendTimeout, 10001},
    {kErrorProtocol, 10002},
    {kErrorProtocolErrorReplyChecksum, 10002},
    {kErrorProtocolReplyChecksum, 10002},
    {kErrorProtocolShortFrame, 10002},
    {kErrorBaudRateDetection, 10003},
    {kErrorDriverOutputQueue, 10004},
    {kErrorDriverCall, 10004},
    {kErrorDriverPortStopped, 10004},
    {kErrorReceiveTimeout, 10005},
    {kErrorHardwareFlashSize, 10006},
    {kErrorHardwareMarkers, 10006},
    {kErrorHardwareBankCount, 10006},
    {kErrorHardwareSectorCount, 10006},
    {kErrorInvalidAddress, 10007},
    {kErrorDocumentFormat, 10008},
    {kErrorNoValidPanelData, 10011},
    {kErrorCancelled, 10010},
    {kErrorFileRead, 10013},
    {kErrorInvalidImageCombination, 10014},
    {kErrorPanelMismatch, 10012},
    {kErrorFileNotFound, 10015},
    {kErrorImportHeader, 10016},
    {kErrorFileWrite, 10017},
    {kErrorPanelMemory, 10018},
    {kErrorFileDataUnreadable, 10019},
    {kErrorFileCreate, 10020},
    {kErrorUnknownFileFormat, 10021},
    {kErrorPortSetup, 10022},
    {kErrorPortUnavailable, 10023},
    {kErrorUnknownPanel, 10024},
    {kErrorUpgradeNotPossible, 10025},
    {kErrorDownloadTimeout, 10026},
}};

// String id of the text for codes outside the table's range; it takes the code as %1 and the
// function as %2.
constexpr unsigned kGenericMessage = 10009;

// pos moves past the inserted text, so a replacement that contains what is not replaced again and
// the loop ends; callers pass "%1" or "%2".
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
    std::size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
    return text;
}

// No prefix and no padding: 0x2A gives "2a". Sixteen bytes hold the eight digits of a 32-bit
// value.
std::string LowerHex(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

// Only the low bytes count: code 0x12A looks up 0x2A and gets text 10004. The table covers every
// code from 0x20 to 0x41. Only table texts take source as %1, and an empty source leaves "%1" in
// the text. A text that cannot be loaded yields nothing.
std::optional<std::string> MessageFor(const ErrorEntry& entry, const std::string& source) {
    const unsigned c = entry.code & 0xFFu;
    const unsigned f = entry.function & 0xFFu;
    if (c >= kErrorFirstWithText && c <= kErrorLastWithText) {
        for (const auto& row : kCodeTable) {
            if (row.code == c) {
                auto text = LoadString(row.stringId);
                if (!text) return std::nullopt;
                if (!source.empty()) return ReplaceAll(*text, "%1", source);
                return text;
            }
        }
        return std::nullopt;
    }
    auto text = LoadString(kGenericMessage);
    if (!text) return std::nullopt;
    // %1 first: the code's digits never contain "%2".
    std::string message = ReplaceAll(*text, "%1", LowerHex(c));
    return ReplaceAll(message, "%2", LowerHex(f));
}

}  // namespace

// Function-local static, built on the first call and shared by all threads that are not bound.
ErrorRecord& DefaultErrorRecord() {
    static ErrorRecord record;
    return record;
}

ErrorRecord& CurrentErrorRecord() {
    return boundRecord != nullptr ? *boundRecord : DefaultErrorRecord();
}

// The former pointer is saved so that nested bindings restore each other in reverse order when
// they are destroyed.
ErrorRecordBinding::ErrorRecordBinding(ErrorRecord& record) : previous_(boundRecord) {
    boundRecord = &record;
}

ErrorRecordBinding::~ErrorRecordBinding() { boundRecord = previous_; }

// Source is replaced even when the entry itself is dropped because five are already held.
void ReportError(std::uint32_t function, std::uint32_t code, const std::string& source) {
    auto& record = Record();
    std::lock_guard lock(record.mutex);
    if (!source.empty()) record.source = source;
    if (record.entries.size() < kMaxEntries) record.entries.push_back({function, code});
}

// An empty string when the text cannot be loaded.
std::string FormatError(const ErrorEntry& entry, const std::string& source) {
    return MessageFor(entry, source).value_or(std::string{});
}

std::optional<std::string> ErrorMessage(const ErrorEntry& entry, const std::string& source) {
    return MessageFor(entry, source);
}

// With no entries, zeros are returned and stored as lastShown; the source text is returned but
// kept.
ErrorEntry TakeErrorForShowing(std::string& source) {
    auto& record = Record();
    ErrorEntry first;
    std::lock_guard lock(record.mutex);
    if (!record.entries.empty()) first = record.entries.front();
    source = record.source;
    record.entries.clear();
    record.lastShown = first;
    return first;
}

// Returns a copy taken under the lock, so callers can read it while other threads keep reporting.
std::vector<ErrorEntry> PendingErrors() {
    auto& record = Record();
    std::lock_guard lock(record.mutex);
    return record.entries;
}

std::string ErrorSourceText() {
    auto& record = Record();
    std::lock_guard lock(record.mutex);
    return record.source;
}

// Same effect on the record as TakeErrorForShowing, without returning anything; the source text
// stays.
void MarkErrorShown() {
    auto& record = Record();
    std::lock_guard lock(record.mutex);
    record.lastShown = record.entries.empty() ? ErrorEntry{} : record.entries.front();
    record.entries.clear();
}

ErrorEntry LastShownError() {
    auto& record = Record();
    std::lock_guard lock(record.mutex);
    return record.lastShown;
}

// The only call that also clears the source text and lastShown.
void ClearErrors() {
    auto& record = Record();
    std::lock_guard lock(record.mutex);
    record.entries.clear();
    record.source.clear();
    record.lastShown = {};
}

}  // namespace tarnwick
