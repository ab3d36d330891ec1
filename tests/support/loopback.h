#pragma once
// TCP on 127.0.0.1 for the tests' own servers: a socket bound to a port the
// system chose, and a port nothing listens on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tarnwick::testing {

// A TCP socket bound to 127.0.0.1 on a free port; its address in *address.
inline int BindLoopback(sockaddr_in* address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(address), sizeof *address);
    socklen_t length = sizeof *address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(address), &length);
    return fd;
}

// A port nothing listens on (bound once to find it, then let go).
inline std::uint16_t FreeLoopbackPort() {
    sockaddr_in address{};
    ::close(BindLoopback(&address));
    return ntohs(address.sin_port);
}

}  // namespace tarnwick::testing
