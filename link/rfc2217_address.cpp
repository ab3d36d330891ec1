#include "link/rfc2217_address.h"

#include <arpa/inet.h>

#include <cctype>

namespace tarnwick {
namespace {

constexpr char kScheme[] = "rfc2217://";
constexpr std::size_t kSchemeLength = sizeof kScheme - 1;

// A host name as the resolver takes it: dot-separated labels of letters,
// digits and hyphens, no label empty or beginning or ending with a hyphen.
// Dotted digits fall under this rule too and are then checked as IPv4.
bool IsHostName(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    std::size_t labelStart = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            const std::size_t length = i - labelStart;
            if (length == 0 || length > 63) return false;
            if (host[labelStart] == '-' || host[i - 1] == '-') return false;
            labelStart = i + 1;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(host[i]);
        if (!std::isalnum(c) && c != '-') return false;
    }
    const bool allDigits = host.find_first_not_of("0123456789.") == std::string::npos;
    in_addr v4{};
    return !allDigits || ::inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

std::optional<RemotePortAddress> Refuse(std::string* problem, const std::string& why) {
    if (problem) *problem = why;
    return std::nullopt;
}

}  // namespace

bool IsRemotePortName(const std::string& name) {
    if (name.size() < kSchemeLength) return false;
    for (std::size_t i = 0; i < kSchemeLength; ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != kScheme[i]) return false;
    return true;
}

std::optional<RemotePortAddress> ParseRemotePortName(const std::string& name, std::string* problem) {
    if (!IsRemotePortName(name)) return Refuse(problem, "not an rfc2217:// address");
    const std::string rest = name.substr(kSchemeLength);
    RemotePortAddress address;
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) return Refuse(problem, "the IPv6 address lacks its closing bracket");
        address.host = rest.substr(1, close - 1);
        in6_addr v6{};
        if (::inet_pton(AF_INET6, address.host.c_str(), &v6) != 1)
            return Refuse(problem, "\"" + address.host + "\" is not an IPv6 address");
        if (close + 1 >= rest.size() || rest[close + 1] != ':')
            return Refuse(problem, "the TCP port is missing (rfc2217://HOST:PORT)");
        portText = rest.substr(close + 2);
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string::npos) return Refuse(problem, "the TCP port is missing (rfc2217://HOST:PORT)");
        address.host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        if (address.host.find(':') != std::string::npos)
            return Refuse(problem, "an IPv6 address goes in brackets (rfc2217://[::1]:PORT)");
        if (!IsHostName(address.host))
            return Refuse(problem, "\"" + address.host + "\" is not a host name or IPv4 address");
    }
    if (portText.empty()) return Refuse(problem, "the TCP port is missing (rfc2217://HOST:PORT)");
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
        return Refuse(problem, "\"" + portText + "\" is not a TCP port (1 to 65535)");
    const unsigned long port = std::stoul(portText);
    if (port == 0 || port > 65535) return Refuse(problem, "\"" + portText + "\" is not a TCP port (1 to 65535)");
    address.port = static_cast<std::uint16_t>(port);
    return address;
}

}  // namespace tarnwick
