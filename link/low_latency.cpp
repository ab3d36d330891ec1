/*
 * Switches a serial driver to low latency through the TIOCGSERIAL and TIOCSSERIAL ioctls, and
 * later writes a saved flag word back; any failed ioctl ends the step quietly.
 */
#include "link/low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace tarnwick {

std::optional<int> EnableLowLatency(int fd) {
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) return std::nullopt;
    const int before = serial.flags;
    if (before & ASYNC_LOW_LATENCY) return std::nullopt;  // nothing to give back
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd, TIOCSSERIAL, &serial) != 0) return std::nullopt;
    return before;
}

void RestoreSerialFlags(int fd, int flags) {
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
    // The whole word is replaced, so flag changes made since EnableLowLatency are undone too.
    serial.flags = flags;
    ::ioctl(fd, TIOCSSERIAL, &serial);
}

}  // namespace tarnwick
