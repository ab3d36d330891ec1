#pragma once
// The old convention by which serial programs (terminal programs, dial-up and
// modem tools) claim a device: a file LCK..<device name> in a lock folder
// that holds the claiming process's id, as ASCII digits or as a binary int.
// Tarnwick only reads such files: a claim whose process is alive counts as
// "in use"; a claim left behind by a process that has ended does not. It
// never writes or removes one.
#include <string>
#include <vector>

namespace tarnwick {

// Where the convention puts the files: /run/lock, and /var/lock where older
// programs still look.
std::vector<std::string> DefaultLockFolders();

// Whether a living process has claimed the device at devicePath by a lock
// file in one of the folders. The device is looked up by the name in the path
// and by the name it resolves to (a /dev/serial/by-id link leads to ttyUSB0,
// which is what other programs lock).
bool ClaimedByLockFile(const std::string& devicePath, const std::vector<std::string>& folders);

}  // namespace tarnwick
