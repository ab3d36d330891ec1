#pragma once
// The log kept on disk: every line a job writes into the log, as plain UTF-8
// text with a time stamp at the start of each job, so that the log of a job
// that failed at a customer's site can be sent home after the window was
// emptied or closed.
//
// The window writes one file a day under $XDG_STATE_HOME/tarnwick/logs/
// (default ~/.local/state/tarnwick/logs/) and keeps 30 days; the console
// writes the file named by --log. A file being written holds a shared
// lock, so that no clean-up of another copy removes it while in use.
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

namespace tarnwick {

class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends to path (its folders are made). False, with the reason in
    // why, when it cannot be opened.
    bool Open(const std::string& path, std::string* why = nullptr);
    // One file a day in folder (tarnwick-YYYY-MM-DD.log); the file changes
    // with the date when the next job begins.
    bool OpenDaily(const std::string& folder, std::string* why = nullptr);
    void Close();
    bool IsOpen() const;
    std::string Path() const;

    // The next line written begins a job: a blank line and
    // "==== YYYY-MM-DD HH:MM:SS  name" come first. A job that writes nothing
    // leaves nothing in the file.
    void BeginJob(const std::string& name);
    // Appends text with "\r\n" and lone "\r" made "\n". Any thread.
    void Write(const std::string& text);

    // The clock of the stamps and of the daily file (tests).
    std::function<std::time_t()> now = [] { return std::time(nullptr); };

private:
    bool OpenLocked(const std::string& path, std::string* why);
    void CloseLocked();

    mutable std::mutex mutex_;
    int fd_ = -1;
    std::string path_;
    std::string dailyFolder_;  // empty: a fixed file
    std::string pendingJob_;
    bool jobPending_ = true;
};

// $XDG_STATE_HOME/tarnwick/logs, with ~/.local/state in place of an unset or
// relative XDG_STATE_HOME.
std::string LogFolder();
// folder/tarnwick-YYYY-MM-DD.log for the local date of when.
std::string DailyLogPath(const std::string& folder, std::time_t when);
// How many days the window's daily files are kept.
constexpr int kLogDaysKept = 30;
// Removes the daily files of folder last written more than days ago; a file
// that another program is writing (its lock) stays. Returns how many went.
int RemoveOldLogs(const std::string& folder, std::time_t now, int days = kLogDaysKept);

}  // namespace tarnwick
