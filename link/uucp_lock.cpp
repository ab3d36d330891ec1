#include "link/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

namespace tarnwick {
namespace {

// The process id a lock file names, if it names one.
std::optional<pid_t> LockHolder(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    char text[64];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n <= 0) return std::nullopt;

    const auto begin = text, end = text + n;
    const bool digitsOnly = std::all_of(begin, end, [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || std::isspace(static_cast<unsigned char>(c));
    });
    if (digitsOnly) {
        // "%10d\n" as the convention writes it: one number, blanks around it.
        const std::string number(begin, end);
        char* after = nullptr;
        errno = 0;
        const long long pid = std::strtoll(number.c_str(), &after, 10);
        while (*after != '\0' && std::isspace(static_cast<unsigned char>(*after))) ++after;
        if (*after != '\0' || errno != 0 || pid > INT32_MAX) return std::nullopt;
        return static_cast<pid_t>(pid);
    }
    if (n == sizeof(std::int32_t)) {
        // The binary form: the id as the machine's int.
        std::int32_t pid = 0;
        std::memcpy(&pid, text, sizeof pid);
        return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

bool Alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

std::vector<std::string> DefaultLockFolders() { return {"/run/lock", "/var/lock"}; }

bool ClaimedByLockFile(const std::string& devicePath, const std::vector<std::string>& folders) {
    namespace fs = std::filesystem;
    std::vector<std::string> names{fs::path(devicePath).filename().string()};
    std::error_code ec;
    const fs::path real = fs::canonical(devicePath, ec);
    if (!ec && real.filename().string() != names.front()) names.push_back(real.filename().string());

    for (const auto& folder : folders) {
        for (const auto& name : names) {
            if (name.empty()) continue;
            const std::optional<pid_t> holder = LockHolder(folder + "/LCK.." + name);
            if (holder && Alive(*holder)) return true;
        }
    }
    return false;
}

}  // namespace tarnwick
