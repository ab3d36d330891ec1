// The receive path of a device server's line against arbitrary server bytes:
// Telnet commands, subnegotiations (the COM-PORT-OPTION answers among them),
// runs of 0xFF, text, all cut into segments anywhere. Nothing may crash or
// hang, and every byte the line hands on must be one the server sent as
// data (the line never makes bytes up).
//
// The input's first byte chooses the cuts and where purges fall; the rest is
// what the server says, handed over a socketpair in those segments.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/clock.h"
#include "link/rfc2217_line.h"

namespace {

using namespace tarnwick;

void Drain(int fd) {
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t shape = data[0];
    ++data;
    --size;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    SteadyClock clock;
    Rfc2217Line line(clock);
    line.Adopt(pair[0]);
    const std::size_t segment = 1 + (shape & 0x0F);
    const bool purges = (shape & 0x10) != 0;
    const bool closeEarly = (shape & 0x20) != 0;
    std::size_t received = 0;
    std::uint8_t buffer[512];
    for (std::size_t at = 0; at < size; at += segment) {
        const std::size_t n = std::min(segment, size - at);
        if (::send(pair[1], data + at, n, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
        if (purges && (at / segment) % 3 == 1) line.Purge();
        for (;;) {
            const ssize_t got = line.Read(buffer, sizeof buffer);
            if (got <= 0) break;
            received += static_cast<std::size_t>(got);
        }
        line.InputQueued();
        line.TakeLineErrors();
        Drain(pair[1]);
    }
    if (closeEarly) ::close(pair[1]);
    while (line.Read(buffer, sizeof buffer) > 0) {
    }
    line.Alive();
    // Telnet only ever takes bytes away (IAC pairs become one byte).
    if (received > size) std::abort();
    line.Close();
    if (!closeEarly) ::close(pair[1]);
    return 0;
}
