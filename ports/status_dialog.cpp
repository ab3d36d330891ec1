/*
 * Implements both sides of the status dialog. Worker-side calls update the shared atomics and
 * forward to the On... hooks on the worker thread. The readiness, gone and close flags change only
 * under mutex_, followed by a notify on changed_, so the waits on the condition variable cannot
 * miss a change. A RunModal implementation calls MarkReady or MarkFailed, then waits in
 * WaitForClose until the worker's PostClose.
 */
#include "ports/status_dialog.h"

#include "app/message_format.h"
#include "app/string_table.h"

namespace tarnwick {
namespace {

constexpr unsigned kTextTimeLeft = 11050;  // "noch %d:%02d"

}  // namespace

void StatusDialog::SetText(const std::string& text) { OnText(text); }

void StatusDialog::SetCaption(const std::string& caption) { OnCaption(caption); }

void StatusDialog::SetTotal(std::uint32_t bytes) { total_.store(bytes); }

void StatusDialog::AddProgress(std::uint32_t bytes) {
    // fetch_add returns the old count, so adding bytes again gives the new total. Only the low 32
    // bits of done reach ProgressPercent.
    const std::uint64_t done = done_.fetch_add(bytes) + bytes;
    const std::uint32_t total = total_.load();
    OnPercent(ProgressPercent(static_cast<std::uint32_t>(done), total), done, total);
}

void StatusDialog::ShowProgress() { OnBarVisible(true); }

void StatusDialog::HideProgress() { OnBarVisible(false); }

void StatusDialog::SetTextEmphasis(bool bold) { OnTextEmphasis(bold); }

void StatusDialog::ShowTimeLeft(std::uint32_t seconds) {
    // The seconds are split into minutes and remaining seconds, e.g. 272 becomes 4 and 32.
    OnTimeLeft(FormatText(Text(kTextTimeLeft), {std::int64_t{seconds / 60}, std::int64_t{seconds % 60}}),
               seconds);
}

void StatusDialog::HideTimeLeft() { OnTimeLeft({}, 0); }

bool StatusDialog::IsCancelled() const { return cancelRequested_.load() != 0; }

bool StatusDialog::IsReady() const { return ready_.load() != 0 && gone_.load() == 0; }

void StatusDialog::RequestCancel() { cancelRequested_.store(1); }

void StatusDialog::PostClose() {
    {
        std::lock_guard lock(mutex_);
        // exchange under the lock lets only the first call notify and call OnClosePosted; later
        // calls return here.
        if (closeRequested_.exchange(true)) return;
    }
    changed_.notify_all();
    OnClosePosted();
}

void StatusDialog::MarkReady() {
    {
        std::lock_guard lock(mutex_);
        ready_.store(1);
    }
    changed_.notify_all();
}

void StatusDialog::MarkFailed() { MarkGone(); }

void StatusDialog::MarkGone() {
    {
        std::lock_guard lock(mutex_);
        gone_.store(1);
        // Clearing ready_ makes IsReady false for good, and a waiter in WaitUntilReady wakes and
        // returns false.
        ready_.store(0);
    }
    changed_.notify_all();
}

bool StatusDialog::WaitUntilReady() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_.load() != 0 || gone_.load() != 0; });
    return IsReady();
}

bool StatusDialog::WaitForClose(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return closeRequested_.load(); });
}

void StatusDialog::WaitForClose() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closeRequested_.load(); });
}

}  // namespace tarnwick
