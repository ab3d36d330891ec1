#include "link/rfc2217_address.h"

#include <arpa/inet.h>

#include <cctype>

namespace tarnwick {
namespace {

constexpr char kScheme[] = "rfc2217://";
constexpr char kTlsScheme[] = "rfc2217+tls://";

// The length of the scheme the name begins with (any case), 0 for none.
std::size_t SchemeLength(const std::string& name) {
    for (const char* scheme : {kScheme, kTlsScheme}) {
        const std::string s = scheme;
        if (name.size() < s.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < s.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(name[i])) == s[i];
        if (same) return s.size();
    }
    return 0;
}

// A host name as the resolver takes it: dot-separated labels of letters,
// digits, hyphens and underscores (names in /etc/hosts often have them), no
// label empty or beginning or ending with a hyphen; one dot at the end (the
// fully qualified form) is allowed. Dotted digits fall under this rule too
// and are then checked as IPv4.
bool IsHostName(std::string host) {
    if (host.size() > 1 && host.back() == '.') host.pop_back();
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
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    }
    const bool allDigits = host.find_first_not_of("0123456789.") == std::string::npos;
    in_addr v4{};
    return !allDigits || ::inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

// An IPv6 address, with a zone (an interface name or number) after "%" or
// after "%25", the form a URL writes it in. The zone is kept as "%zone",
// the form the resolver takes.
bool TakeIpv6(std::string& host) {
    std::string zone;
    const std::size_t percent = host.find('%');
    if (percent != std::string::npos) {
        zone = host.substr(percent + 1);
        host.erase(percent);
        if (zone.rfind("25", 0) == 0 && zone.size() > 2) zone.erase(0, 2);
        if (zone.empty() || zone.size() > 15) return false;
        for (char c : zone)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
    if (!zone.empty()) host += "%" + zone;
    return true;
}

std::optional<RemotePortAddress> Refuse(std::string* problem, const std::string& why) {
    if (problem) *problem = why;
    return std::nullopt;
}

}  // namespace

bool IsRemotePortName(const std::string& name) { return SchemeLength(name) != 0; }

std::optional<RemotePortAddress> ParseRemotePortName(const std::string& name, std::string* problem) {
    const std::size_t schemeLength = SchemeLength(name);
    if (schemeLength == 0) return Refuse(problem, "not an rfc2217:// address");
    RemotePortAddress address;
    address.tls = schemeLength == sizeof kTlsScheme - 1;
    const std::string scheme = address.tls ? kTlsScheme : kScheme;
    const std::string missingPort = "the TCP port is missing (" + scheme + "HOST:PORT)";
    const std::string rest = name.substr(schemeLength);
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) return Refuse(problem, "the IPv6 address lacks its closing bracket");
        address.host = rest.substr(1, close - 1);
        if (!TakeIpv6(address.host))
            return Refuse(problem, "\"" + rest.substr(1, close - 1) + "\" is not an IPv6 address");
        if (close + 1 >= rest.size() || rest[close + 1] != ':') return Refuse(problem, missingPort);
        portText = rest.substr(close + 2);
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string::npos) return Refuse(problem, missingPort);
        address.host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        if (address.host.find(':') != std::string::npos)
            return Refuse(problem, "an IPv6 address goes in brackets (" + scheme + "[::1]:PORT)");
        if (!IsHostName(address.host))
            return Refuse(problem, "\"" + address.host + "\" is not a host name or IPv4 address");
    }
    if (portText.empty()) return Refuse(problem, missingPort);
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
        return Refuse(problem, "\"" + portText + "\" is not a TCP port (1 to 65535)");
    const unsigned long port = std::stoul(portText);
    if (port == 0 || port > 65535) return Refuse(problem, "\"" + portText + "\" is not a TCP port (1 to 65535)");
    address.port = static_cast<std::uint16_t>(port);
    return address;
}

bool IsLoopbackHost(const std::string& host) {
    std::string name = host;
    if (!name.empty() && name.back() == '.') name.pop_back();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "localhost" || name.ends_with(".localhost") || name == "::1") return true;
    in_addr v4{};
    return ::inet_pton(AF_INET, name.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace tarnwick
