/*
 * Draws a status dialog's progress on the console. The worker callbacks only store state under the
 * mutex and wake the waiting loop. RunModal waits until a text arrives, a close is requested or
 * the redraw interval passes, and then Render copies the state out under the lock and writes
 * without it. On a terminal the bar is one line, redrawn with carriage return and erase-line
 * codes, and texts clear it first. Elsewhere progress becomes occasional plain lines. During its
 * run the dialog is the target of Ctrl+C.
 */
#include "cli/console_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "cli/console_interrupt.h"

namespace tarnwick::cli {
namespace {

// A total with this value means the size is unknown: BarLine then shows only the bytes done.
constexpr std::uint32_t kUnknownTotal = 0xFFFFFFFFu;

// A worker's text as one or more plain lines: no carriage returns, no empty
// lines at its ends.
std::vector<std::string> TextLines(const std::string& text) {
    // "\r\nReading\r\n\r\n" gives the single line "Reading"; empty lines inside are kept, and an
    // empty text gives no lines.
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::string FormatRate(double bytesPerSecond) {
    // A zero rate gives an empty string, which BarLine leaves out.
    if (bytesPerSecond <= 0) return "";
    return ConsoleStatusDialog::FormatBytes(static_cast<std::uint64_t>(bytesPerSecond)) + "/s";
}

}  // namespace

ConsoleProgressOptions DefaultConsoleProgressOptions(bool quiet) {
    ConsoleProgressOptions options;
    options.quiet = quiet;
    // The terminal test is on stderr, where the lines go by default; freshLine also needs stdout
    // to be a terminal.
    options.terminal = ::isatty(STDERR_FILENO) == 1;
    options.freshLine = options.terminal && ::isatty(STDOUT_FILENO) == 1;
    return options;
}

ConsoleStatusDialog::ConsoleStatusDialog(ConsoleProgressOptions options)
    : options_(std::move(options)), out_(options_.out ? *options_.out : std::cerr) {}

// ClearCancelTarget only clears when this dialog is the target, so a later dialog's registration
// survives.
ConsoleStatusDialog::~ConsoleStatusDialog() { ConsoleInterrupt::ClearCancelTarget(this); }

std::chrono::steady_clock::time_point ConsoleStatusDialog::Now() const {
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

double ConsoleStatusDialog::SecondsSinceStart() const {
    if (!started_) return 0;
    return std::chrono::duration<double>(Now() - start_).count();
}

// 5,242,880 bytes gives "5.0 MiB"; below 1024 the count is printed whole.
std::string ConsoleStatusDialog::FormatBytes(std::uint64_t bytes) {
    char buffer[32];
    if (bytes < 1024) {
        std::snprintf(buffer, sizeof buffer, "%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1024 * 1024) {
        std::snprintf(buffer, sizeof buffer, "%.0f KiB", static_cast<double>(bytes) / 1024.0);
    } else if (bytes < 1024ull * 1024 * 1024) {
        std::snprintf(buffer, sizeof buffer, "%.1f MiB",
                      static_cast<double>(bytes) / (1024.0 * 1024.0));
    } else {
        std::snprintf(buffer, sizeof buffer, "%.2f GiB",
                      static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
    }
    return buffer;
}

void ConsoleStatusDialog::OnText(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        pendingTexts_.push_back(text);
    }
    wake_.notify_all();
}

void ConsoleStatusDialog::OnClosePosted() {
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
}

void ConsoleStatusDialog::OnTimeLeft(const std::string& text, std::uint32_t seconds) {
    std::lock_guard lock(mutex_);
    timeLeft_ = text;
    secondsLeft_ = seconds;
}

void ConsoleStatusDialog::OnCaption(const std::string&) {
    // The console has no caption bar; the texts say what runs.
}

void ConsoleStatusDialog::OnBarVisible(bool visible) {
    std::lock_guard lock(mutex_);
    barVisible_ = visible;
    // The rate's clock starts at whichever comes first, the bar being shown or the first percent.
    if (visible && !started_) {
        start_ = Now();
        started_ = true;
    }
}

void ConsoleStatusDialog::OnPercent(std::uint32_t, std::uint64_t done, std::uint32_t total) {
    std::lock_guard lock(mutex_);
    if (!started_) {
        start_ = Now();
        started_ = true;
    }
    progressSeen_ = true;
    done_ = done;
    total_ = total;
}

std::string ConsoleStatusDialog::BarLine(std::uint64_t done, std::uint32_t total,
                                         double seconds, bool withBar) const {
    std::string line;
    const bool known = total != kUnknownTotal;
    if (known) {
        const std::uint32_t percent =
            std::min<std::uint32_t>(100, ProgressPercent(static_cast<std::uint32_t>(done), total));
        if (withBar) {
            const int width = std::max(1, options_.barWidth);
            // With width 20 and 45 %, 9 marks are filled and 11 are left open.
            const int filled = static_cast<int>(percent) * width / 100;
            line += '[';
            line.append(static_cast<std::size_t>(filled), '#');
            line.append(static_cast<std::size_t>(width - filled), '-');
            line += "] ";
        }
        char pct[16];
        std::snprintf(pct, sizeof pct, "%3u %%", percent);
        line += pct;
        line += "  " + FormatBytes(done) + " / " + FormatBytes(total);
    } else {
        line += FormatBytes(done);
    }
    // Below 0.05 s the elapsed time is too small for a useful rate, so none is shown.
    if (seconds > 0.05) {
        const std::string rate = FormatRate(static_cast<double>(done) / seconds);
        if (!rate.empty()) line += "  " + rate;
    }
    return line;
}

void ConsoleStatusDialog::Render(bool final) {
    std::vector<std::string> texts;
    bool barVisible;
    bool progressSeen;
    std::uint64_t done;
    std::uint32_t total;
    double seconds;
    std::string timeLeft;
    std::uint32_t secondsLeft;
    {
        std::lock_guard lock(mutex_);
        // The swap takes every queued text and leaves the queue empty, even when quiet discards
        // them.
        texts.swap(pendingTexts_);
        barVisible = barVisible_;
        progressSeen = progressSeen_;
        done = done_;
        total = total_;
        seconds = SecondsSinceStart();
        timeLeft = timeLeft_;
        secondsLeft = secondsLeft_;
    }
    if (options_.quiet) return;
    const bool lineToDraw = (barVisible && progressSeen) || !timeLeft.empty();
    // The first drawing begins on its own line, so it does not continue whatever was last written
    // on the shared terminal.
    if (!anythingDrawn_ && options_.freshLine &&
        (!texts.empty() || (options_.terminal && lineToDraw))) {
        out_ << '\n';
    }
    if (!texts.empty() || progressSeen || !timeLeft.empty()) anythingDrawn_ = true;

    for (const auto& text : texts) {
        for (const auto& line : TextLines(text)) {
            // The next step's dialog often opens with the text the last one
            // ended with ("Reading information ..."): once is enough.
            if (options_.lastTextLine) {
                // lastTextLine is shared by the caller across dialogs, so a line equal to the last
                // one shown is skipped.
                if (line == *options_.lastTextLine) continue;
                *options_.lastTextLine = line;
            }
            if (barOnScreen_) {
                // A text first erases the bar line; the bar is redrawn below the text further on.
                out_ << "\r\033[K";
                barOnScreen_ = false;
            }
            out_ << line << '\n';
        }
    }

    if (options_.terminal) {
        if (barVisible && progressSeen) {
            // Redrawn each time, so the rate stays current while data moves.
            out_ << "\r\033[K" << BarLine(done, total, seconds, true);
            barOnScreen_ = true;
        } else if (!timeLeft.empty()) {
            // The boot wait's time left on the progress line, under the prompt.
            if (!barOnScreen_ || timeLeft != timeLeftOnScreen_) out_ << "\r\033[K" << timeLeft;
            barOnScreen_ = true;
            timeLeftOnScreen_ = timeLeft;
        } else if (!timeLeftOnScreen_.empty()) {
            // The wait is over: its line goes.
            if (barOnScreen_) out_ << "\r\033[K";
            barOnScreen_ = false;
            timeLeftOnScreen_.clear();
        }
        // The last render ends the bar's line, so later output starts on a fresh line.
        if (final && barOnScreen_) {
            out_ << '\n';
            barOnScreen_ = false;
        }
    } else if (!timeLeft.empty() && !progressSeen) {
        // A log file gets the time left once a minute, not every second.
        const long minute = static_cast<long>(secondsLeft / 60);
        if (minute != lastMinuteLeft_) {
            out_ << timeLeft << '\n';
            lastMinuteLeft_ = minute;
        }
    } else if (progressSeen) {
        // A log file gets a line at each quarter and one at the end.
        const bool known = total != kUnknownTotal && total != 0;
        if (known && !final) {
            const std::uint32_t percent = std::min<std::uint32_t>(
                100, ProgressPercent(static_cast<std::uint32_t>(done), total));
            // The lines come at quarters 1 to 3 (25, 50 and 75 %), each once; 60 % gives quarter
            // 2, and 100 % is left to the final line.
            const int quarter = static_cast<int>(percent / 25);
            if (quarter >= 1 && quarter <= 3 && quarter > lastQuarter_) {
                out_ << BarLine(done, total, seconds, false) << '\n';
                lastQuarter_ = quarter;
            }
        }
        if (final) {
            const std::string line = BarLine(done, total, seconds, false);
            char secs[32];
            std::snprintf(secs, sizeof secs, "  (%.1f s)", seconds);
            // The final line adds the elapsed time, for example "  (12.3 s)".
            out_ << line << secs << '\n';
        }
    }
    out_.flush();
}

bool ConsoleStatusDialog::RunModal() {
    MarkReady();
    ConsoleInterrupt::SetCancelTarget(this);
    // Texts show at once; the bar is redrawn at the interval.
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // The wait ends early on a close request or a new text, so texts show at once while
            // the bar waits for the interval.
            wake_.wait_for(lock, options_.redrawInterval,
                           [this] { return CloseRequested() || !pendingTexts_.empty(); });
        }
        if (CloseRequested()) break;
        Render(false);
    }
    // After the close, a last render writes the remaining texts and ends the bar line.
    Render(true);
    ConsoleInterrupt::ClearCancelTarget(this);
    return true;
}

std::unique_ptr<StatusDialog> ConsoleStatusHost::CreateStatusDialog() {
    // Each dialog gets a copy of the host's options.
    return std::make_unique<ConsoleStatusDialog>(options_);
}

}  // namespace tarnwick::cli
