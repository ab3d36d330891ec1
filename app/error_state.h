#pragma once
// The failure record (one per bay, see link/bay.h; the one-panel commands
// have one for the process). The place that detects a failure
// records it, each layer that gives up adds its own pair, and the command
// that started the work shows the first (innermost) one once (ShowError,
// ports/show_error.h).
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

struct ErrorEntry {
    std::uint32_t function = 0;
    std::uint32_t code = 0;
};

// One record of failures.
struct ErrorRecord {
    std::mutex mutex;  // reports may come from a worker and the line watcher
    std::vector<ErrorEntry> entries;
    std::string source;
    // The entry ShowError showed last (function and code 0 before the first).
    ErrorEntry lastShown;
};

// The record of the one-panel commands, which every thread reports to unless
// it is bound to another one.
ErrorRecord& DefaultErrorRecord();
// The record the calling thread reports to.
ErrorRecord& CurrentErrorRecord();

// Binds the calling thread's reports to a record for the life of the object
// (a bay's threads to the bay's record) and gives the former binding back at
// its end.
class ErrorRecordBinding {
public:
    explicit ErrorRecordBinding(ErrorRecord& record);
    ~ErrorRecordBinding();
    ErrorRecordBinding(const ErrorRecordBinding&) = delete;
    ErrorRecordBinding& operator=(const ErrorRecordBinding&) = delete;

private:
    ErrorRecord* previous_;
};

// Records one failure. A non-empty source text replaces the stored one; at
// most five entries are kept, later ones are dropped. Never fails, shows nothing.
void ReportError(std::uint32_t function, std::uint32_t code, const std::string& source = {});

// Empties the list of entries (the source text stays) and keeps the first as
// the one shown; returns it with the source text. The showing half of
// ShowError.
ErrorEntry TakeErrorForShowing(std::string& source);

// The message of an entry; nothing when its text cannot be loaded.
std::optional<std::string> ErrorMessage(const ErrorEntry& entry, const std::string& source);

// The message ShowError would show for the first entry, without showing it or
// changing the record; nothing when the message text cannot be loaded.
// Used where a front end shows the error its own way.
std::string FormatError(const ErrorEntry& entry, const std::string& source);

// Inspection and reset, for the front ends and tests.
std::vector<ErrorEntry> PendingErrors();
std::string ErrorSourceText();
// The entry ShowError showed last (zeros before the first and after
// ClearErrors): tells a caller which failure ended a command.
ErrorEntry LastShownError();
// Where a command showed a failure in its own words instead of ShowError's:
// the record is emptied as ShowError empties it, and the first entry is kept
// as the one shown (the production record names its code).
void MarkErrorShown();
void ClearErrors();  // empties entries and source text

}  // namespace tarnwick
