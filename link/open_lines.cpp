#include "link/open_lines.h"

#include <signal.h>
#include <sys/ioctl.h>

#include <atomic>

#include "link/low_latency.h"

namespace tarnwick {
namespace {

// A slot is free while fd is -1. A writer claims it by moving fd from -1 to
// kClaiming, fills in the rest, and publishes the real fd last; a reader
// takes only slots whose fd is a descriptor.
constexpr int kFree = -1;
constexpr int kClaiming = -2;

struct Slot {
    std::atomic<int> fd{kFree};
    std::atomic<int> flags{0};
    std::atomic<bool> hasFlags{false};
    std::atomic<bool> exclusive{false};
};

Slot g_slots[kMaxOpenLines];

void GiveBack(int fd, const Slot& slot) {
    if (slot.hasFlags.load(std::memory_order_relaxed))
        RestoreSerialFlags(fd, slot.flags.load(std::memory_order_relaxed));
    if (slot.exclusive.load(std::memory_order_relaxed)) ::ioctl(fd, TIOCNXCL);
}

extern "C" void EndBySignal(int sig) {
    GiveBackAllOpenLines();
    // The signal's own end, so the parent sees how the program ended.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void RegisterOpenLine(int fd, std::optional<int> savedFlags, bool exclusive) {
    if (fd < 0) return;
    const auto fill = [&](Slot& slot) {
        slot.flags.store(savedFlags.value_or(0), std::memory_order_relaxed);
        slot.hasFlags.store(savedFlags.has_value(), std::memory_order_relaxed);
        slot.exclusive.store(exclusive, std::memory_order_relaxed);
    };
    // A line noted already (its exclusive mode first, its flags later) is
    // brought up to date in its slot.
    for (Slot& slot : g_slots) {
        if (slot.fd.load(std::memory_order_acquire) == fd) {
            fill(slot);
            return;
        }
    }
    for (Slot& slot : g_slots) {
        int expected = kFree;
        if (!slot.fd.compare_exchange_strong(expected, kClaiming, std::memory_order_acquire)) continue;
        fill(slot);
        slot.fd.store(fd, std::memory_order_release);
        return;
    }
}

void ForgetOpenLine(int fd) {
    if (fd < 0) return;
    for (Slot& slot : g_slots) {
        int expected = fd;
        if (slot.fd.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel)) return;
    }
}

void GiveBackAllOpenLines() {
    for (const Slot& slot : g_slots) {
        const int fd = slot.fd.load(std::memory_order_acquire);
        if (fd >= 0) GiveBack(fd, slot);
    }
}

bool GiveBackOpenLinesOnTermination() {
    bool ok = true;
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction action {};
        action.sa_handler = EndBySignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ok = ::sigaction(sig, &action, nullptr) == 0 && ok;
    }
    return ok;
}

}  // namespace tarnwick
