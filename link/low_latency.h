#pragma once
// USB serial adapters hold received bytes back until their latency timer
// runs out (16 ms by default) unless the driver is asked for low latency; a
// stop-and-wait protocol pays that on every reply.
#include <optional>

namespace tarnwick {

// Asks the driver of the open device for low latency (ASYNC_LOW_LATENCY) and
// returns its serial flags of before, to be given back at close. Nothing when
// the driver has no such setting (a pseudo-terminal) or refuses the change:
// the port then works as it is, only slower.
std::optional<int> EnableLowLatency(int fd);

// Gives the device the serial flags it had before EnableLowLatency.
void RestoreSerialFlags(int fd, int flags);

}  // namespace tarnwick
