#pragma once
// The name of a port that sits on a serial device server in the network:
// "rfc2217://HOST:PORT", or "rfc2217+tls://HOST:PORT" for the same protocol
// inside TLS. HOST is a host name, an IPv4 address or an IPv6 address in
// brackets (with a zone such as %eth0 for a link-local one), PORT the
// server's TCP port (1 to 65535). Everywhere a device path can stand (the
// settings section PORTS, -COMn=, the interface settings dialog) such a name
// can stand instead.
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

struct RemotePortAddress {
    std::string host;  // without the brackets of an IPv6 address; a zone as "%eth0"
    std::uint16_t port = 0;
    bool tls = false;  // rfc2217+tls://
};

// Whether the name is meant as a device server's port (it begins with one of
// the two schemes, in any case), valid or not.
bool IsRemotePortName(const std::string& name);

// The host and port of a valid name; nothing for a name that is not one, with
// what is wrong with it in *problem (English, for a usage message).
std::optional<RemotePortAddress> ParseRemotePortName(const std::string& name,
                                                     std::string* problem = nullptr);

// Whether the host is this machine (localhost, 127.0.0.0/8, ::1).
bool IsLoopbackHost(const std::string& host);

}  // namespace tarnwick
