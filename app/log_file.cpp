/*
 * Keeps an append-only log behind one mutex. Open or OpenDaily chooses the file. BeginJob arms a
 * header, and Write puts that header before the first text that follows it; at that moment Write
 * also moves a daily log to the current date's file. The *Locked helpers expect the caller to hold
 * mutex_. An open file carries a shared flock, and RemoveOldLogs tries an exclusive non-blocking
 * flock on each aged daily file before it deletes it.
 */
#include "app/log_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/settings.h"

namespace tarnwick {
namespace {

constexpr const char* kPrefix = "tarnwick-";
constexpr const char* kSuffix = ".log";

// Formats in the local time zone. If strftime does not fit the 64-byte buffer, it returns 0 and
// the result is an empty string.
std::string LocalTime(std::time_t when, const char* format) {
    std::tm tm{};
    ::localtime_r(&when, &tm);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, format, &tm);
    return std::string(text, n);
}

// A "\r" that is followed by "\n" is dropped, and the "\n" is copied on the next pass. A lone "\r"
// becomes "\n". So "a\r\nb\rc" becomes "a\nb\nc".
std::string ToFileText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') continue;
            out += '\n';
            continue;
        }
        out += text[i];
    }
    return out;
}

// Loops because write may take fewer bytes than asked, and retries after a signal interruption.
// Any other error gives false and leaves the bytes after done unwritten.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// tarnwick-YYYY-MM-DD.log, nothing else: other files in the folder are not ours.
bool IsDailyName(const std::string& name) {
    // The length must be 9 + 10 + 4 = 23 characters. Within the 10 date characters, positions 4
    // and 7 must be '-' and all the others digits.
    const std::size_t prefix = std::strlen(kPrefix), suffix = std::strlen(kSuffix);
    if (name.size() != prefix + 10 + suffix) return false;
    if (name.compare(0, prefix, kPrefix) != 0 || name.compare(name.size() - suffix, suffix, kSuffix) != 0)
        return false;
    for (std::size_t i = 0; i < 10; ++i) {
        const char c = name[prefix + i];
        if (i == 4 || i == 7 ? c != '-' : (c < '0' || c > '9')) return false;
    }
    return true;
}

}  // namespace

LogFile::~LogFile() { Close(); }

bool LogFile::OpenLocked(const std::string& path, std::string* why) {
    // Any file held before is closed first, which also releases its lock. If this open then fails,
    // the object is left closed.
    CloseLocked();
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A folder that cannot be made is not reported here; the open below then fails and gives the
    // reason.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    // O_APPEND puts each write at the current end of the file, even when another copy writes to
    // the same file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    // Marks the file as in use for the clean-up of every copy.
    ::flock(fd, LOCK_SH | LOCK_NB);
    fd_ = fd;
    path_ = path;
    return true;
}

void LogFile::CloseLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
}

bool LogFile::Open(const std::string& path, std::string* why) {
    std::lock_guard lock(mutex_);
    // Clearing dailyFolder_ keeps Write from switching files. Setting jobPending_ makes the first
    // write stamp a header, even without BeginJob.
    dailyFolder_.clear();
    jobPending_ = true;
    return OpenLocked(path, why);
}

bool LogFile::OpenDaily(const std::string& folder, std::string* why) {
    std::lock_guard lock(mutex_);
    dailyFolder_ = folder;
    jobPending_ = true;
    return OpenLocked(DailyLogPath(folder, now()), why);
}

void LogFile::Close() {
    std::lock_guard lock(mutex_);
    CloseLocked();
    dailyFolder_.clear();
}

bool LogFile::IsOpen() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

std::string LogFile::Path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

void LogFile::BeginJob(const std::string& name) {
    std::lock_guard lock(mutex_);
    pendingJob_ = name;
    jobPending_ = true;
}

void LogFile::Write(const std::string& text) {
    if (text.empty()) return;
    std::lock_guard lock(mutex_);
    // While no file is open, the text is dropped, and jobPending_ stays set for the next file.
    if (fd_ < 0) return;
    std::string bytes;
    if (jobPending_) {
        const std::time_t when = now();
        // A window left open over midnight starts the new day's file.
        if (!dailyFolder_.empty()) {
            const std::string today = DailyLogPath(dailyFolder_, when);
            // The date is checked only when a job header is due, so a job that runs past midnight
            // stays in one file.
            if (today != path_) {
                const std::string folder = dailyFolder_;
                // If the new day's file cannot be opened, the old one is already closed, so this
                // text and every later write are dropped until Open or OpenDaily succeeds.
                if (!OpenLocked(today, nullptr)) return;
                dailyFolder_ = folder;
            }
        }
        struct stat st {};
        // The blank separator goes only after earlier content, so a fresh file starts directly
        // with the "====" line.
        if (::fstat(fd_, &st) == 0 && st.st_size > 0) bytes += "\n";
        bytes += "==== " + LocalTime(when, "%Y-%m-%d %H:%M:%S");
        if (!pendingJob_.empty()) bytes += "  " + pendingJob_;
        bytes += "\n";
        jobPending_ = false;
    }
    bytes += ToFileText(text);
    // A log that cannot be written must not stop the job it records.
    WriteAll(fd_, bytes);
}

std::string LogFolder() {
    std::string state;
    // Relative values are invalid by the XDG rules and are ignored.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
        state = xdg;
    } else {
        state = HomeFolder() + "/.local/state";
    }
    // A single trailing slash is dropped, so a state folder given as "/s/" yields
    // "/s/tarnwick/logs".
    if (state.size() > 1 && state.back() == '/') state.pop_back();
    return state + "/tarnwick/logs";
}

std::string DailyLogPath(const std::string& folder, std::time_t when) {
    return folder + "/" + kPrefix + LocalTime(when, "%Y-%m-%d") + kSuffix;
}

int RemoveOldLogs(const std::string& folder, std::time_t now, int days) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    std::vector<std::string> names;
    // All names are collected before anything is deleted, so unlinking never happens during the
    // directory scan.
    while (const dirent* entry = ::readdir(dir))
        if (IsDailyName(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);

    // With the default of 30 days, the limit is now minus 2,592,000 seconds. A file modified at
    // exactly the limit is kept, because the test is strictly older.
    const std::time_t limit = now - static_cast<std::time_t>(days) * 24 * 60 * 60;
    int removed = 0;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        // O_NOFOLLOW makes the open fail on a symbolic link, so a link that matches the name
        // pattern is skipped, not followed.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat st {};
        // By age only, and never one that a running copy holds.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < limit &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (::unlink(path.c_str()) == 0) ++removed;
        }
        ::close(fd);
    }
    return removed;
}

}  // namespace tarnwick
