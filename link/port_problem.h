#pragma once
// Why a port could not be opened, or why its line ended, in the user's
// language: the port records one such text when it fails, and the command
// that shows the failure's message writes it into the log first, naming the
// port and its device, so that "not available" says what was found.
#include <cstdint>
#include <string>

#include "link/rfc2217_address.h"
#include "link/remote_problem.h"

namespace tarnwick {

// What stood in the way of a local device.
enum class LocalProblem {
    Missing,        // no such device
    AccessDenied,   // no permission to open it
    HeldByFlock,    // another program holds it (its flock)
    ExclusiveMode,  // another program has it in exclusive mode
    LockFile,       // a lock file of a living process names it
    System,         // anything else the system refused
};

// The reason for a local device; detail: the lock check's words for
// LockFile, the system's for System.
std::string LocalProblemText(LocalProblem problem, const std::string& detail = {});
// The reason for a device server's port.
std::string RemoteProblemText(RemoteProblem problem, const RemotePortAddress& address,
                              const std::string& detail);
// The notes a device server's connection leaves in the log (whole lines):
// how an encrypted one was checked, that a plain one to another machine is
// not encrypted, that the server leaves purges unacknowledged.
std::string EncryptedConnectionText(const RemotePortAddress& address, const std::string& protocol,
                                    const std::string& subject, const std::string& validUntil,
                                    const std::string& caFile, bool pinned);
std::string UnencryptedConnectionText(const RemotePortAddress& address);
std::string PurgeUnacknowledgedText(const RemotePortAddress& address);
// The reason of a receive time-out on a device server's line.
std::string RemoteReceiveTimeoutText(const RemotePortAddress& address, std::uint64_t ms);
// A name after the scheme that is no address.
std::string BadAddressText(const std::string& why);
// The log line: "Schnittstelle COM1 (/dev/ttyUSB0): <reason>".
std::string PortProblemLine(const std::string& portName, const std::string& device,
                            const std::string& reason);

}  // namespace tarnwick
