#include "link/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/string_table.h"

namespace tarnwick {
namespace {

constexpr unsigned kTextClaimByProcess = 11200;
constexpr unsigned kTextClaimUnreadable = 11201;
constexpr unsigned kTextClaimSymbolicLink = 11202;

// What a lock file says about its holder.
struct Holder {
    enum class State { None, Pid, Unreadable, SymbolicLink } state = State::None;
    pid_t pid = 0;
    int error = 0;
};

// The process id at the start of a text lock file: blanks, digits, and then
// the end, a blank or a line end (terminal programs add their name and the
// user after the number: "     12345 progname user\n").
std::optional<pid_t> LeadingPid(const char* begin, const char* end) {
    const char* at = begin;
    while (at != end && (*at == ' ' || *at == '\t')) ++at;
    const char* digits = at;
    long long pid = 0;
    while (at != end && std::isdigit(static_cast<unsigned char>(*at)) && pid <= INT32_MAX)
        pid = pid * 10 + (*at++ - '0');
    if (at == digits || pid > INT32_MAX) return std::nullopt;
    if (at != end && !std::isspace(static_cast<unsigned char>(*at))) return std::nullopt;
    return static_cast<pid_t>(pid);
}

Holder LockHolder(const std::string& file) {
    Holder holder;
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return holder;  // no such file: no claim
    if (S_ISLNK(info.st_mode)) {
        holder.state = Holder::State::SymbolicLink;
        return holder;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // Gone between the two looks: no claim. Anything else (permission,
        // a link put there meanwhile): the file is there and says nothing.
        if (errno == ENOENT) return holder;
        holder.error = errno;
        holder.state = errno == ELOOP ? Holder::State::SymbolicLink : Holder::State::Unreadable;
        return holder;
    }
    char text[128];
    ssize_t n;
    do {
        n = ::read(fd, text, sizeof text);
    } while (n < 0 && errno == EINTR);
    const int readError = errno;
    ::close(fd);
    if (n < 0) {
        holder.error = readError;
        holder.state = Holder::State::Unreadable;
        return holder;
    }
    if (const auto pid = LeadingPid(text, text + n)) {
        holder.state = Holder::State::Pid;
        holder.pid = *pid;
    } else if (n == sizeof(std::int32_t)) {
        // The binary form: the id as the machine's int.
        std::int32_t pid = 0;
        std::memcpy(&pid, text, sizeof pid);
        holder.state = Holder::State::Pid;
        holder.pid = static_cast<pid_t>(pid);
    }
    // Empty or text without a number: a claim no process can be found for,
    // as a crashed program may leave; it does not count.
    return holder;
}

bool Alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

std::string Replace(std::string text, const std::string& mark, const std::string& value) {
    const auto at = text.find(mark);
    if (at != std::string::npos) text.replace(at, mark.size(), value);
    return text;
}

}  // namespace

std::vector<std::string> DefaultLockFolders() { return {"/run/lock", "/var/lock"}; }

std::string LockClaim::Reason() const {
    switch (kind) {
    case Kind::Process:
        return Replace(Replace(Text(kTextClaimByProcess), "%1", file), "%2", std::to_string(pid));
    case Kind::Unreadable:
        return Replace(Replace(Text(kTextClaimUnreadable), "%1", file), "%2", std::strerror(error));
    case Kind::SymbolicLink:
        return Replace(Text(kTextClaimSymbolicLink), "%1", file);
    }
    return file;
}

std::optional<LockClaim> FindLockClaim(const std::string& devicePath, const std::vector<std::string>& folders) {
    namespace fs = std::filesystem;
    std::vector<std::string> names{fs::path(devicePath).filename().string()};
    std::error_code ec;
    const fs::path real = fs::canonical(devicePath, ec);
    if (!ec && real.filename().string() != names.front()) names.push_back(real.filename().string());

    for (const auto& folder : folders) {
        for (const auto& name : names) {
            if (name.empty()) continue;
            LockClaim claim;
            claim.file = folder + "/LCK.." + name;
            const Holder holder = LockHolder(claim.file);
            switch (holder.state) {
            case Holder::State::None:
                continue;
            case Holder::State::Pid:
                if (!Alive(holder.pid)) continue;
                claim.kind = LockClaim::Kind::Process;
                claim.pid = holder.pid;
                return claim;
            case Holder::State::Unreadable:
                claim.kind = LockClaim::Kind::Unreadable;
                claim.error = holder.error;
                return claim;
            case Holder::State::SymbolicLink:
                claim.kind = LockClaim::Kind::SymbolicLink;
                return claim;
            }
        }
    }
    return std::nullopt;
}

}  // namespace tarnwick
