#pragma once
// The old convention by which serial programs (terminal programs, dial-up and
// modem tools) claim a device: a file LCK..<device name> in a lock folder
// that holds the claiming process's id, as ASCII digits (often followed by
// the program's name and user) or as a binary int. Tarnwick only reads such
// files: a claim whose process is alive counts as "in use"; a claim left
// behind by a process that has ended does not. A lock file that is there but
// cannot be read, or is a symbolic link, is taken as a claim: its owner is
// unknown, and guessing "no one" would open a port another program may be
// using. Tarnwick never writes, changes or removes one.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// Where the convention puts the files: /run/lock, and /var/lock where older
// programs still look.
std::vector<std::string> DefaultLockFolders();

// A lock file that claims a device, and why it counts.
struct LockClaim {
    enum class Kind {
        Process,       // names a living process (pid)
        Unreadable,    // exists but cannot be read (error: the errno)
        SymbolicLink,  // is a symbolic link, which the convention never writes
    };
    Kind kind = Kind::Process;
    std::string file;
    pid_t pid = 0;
    int error = 0;
    // A short reason in the user's language for the log line that says why a
    // port is not available, naming the file: "lock file /run/lock/LCK..ttyUSB0
    // of process 4711".
    std::string Reason() const;
};

// The lock file by which a living process (or an unknown owner) has claimed
// the device at devicePath in one of the folders, if any. The device is
// looked up by the name in the path and by the name it resolves to (a
// /dev/serial/by-id link leads to ttyUSB0, which is what other programs lock).
std::optional<LockClaim> FindLockClaim(const std::string& devicePath, const std::vector<std::string>& folders);

inline bool ClaimedByLockFile(const std::string& devicePath, const std::vector<std::string>& folders) {
    return FindLockClaim(devicePath, folders).has_value();
}

}  // namespace tarnwick
