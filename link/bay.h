#pragma once
// A bay: everything that belongs to one panel's connection. The serial port,
// the bootloader link on it (with its sequence number and buffers), what the
// panel reported about itself, the failure record, and the transfer-into-a-
// file state of a download. A one-panel command works in the default bay; a
// station gives every port a bay of its own and runs each on its own thread.
//
// Which bay the process-wide accessors (ThePort(), TheLink(),
// TheDeviceInfo(), ReportError and friends) mean is a property of the thread:
// a thread bound to a bay (BayBinding) works in that bay, every other thread
// in the default one. Threads started for a bay's work (RunWorker's worker,
// the port's line watcher) take the binding of the thread that starts them,
// so a bay's state is only ever touched from that bay's threads.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/error_state.h"
#include "link/bootloader.h"
#include "link/device_info.h"
#include "link/serial_port.h"

namespace tarnwick {

class File;

class Bay {
public:
    Bay();
    explicit Bay(Clock& clock);
    // A bay that reports into the given record instead of one of its own
    // (the default bay into the process's record).
    Bay(Clock& clock, ErrorRecord& errors);
    Bay(const Bay&) = delete;
    Bay& operator=(const Bay&) = delete;

    SerialPort& Port() { return port_; }
    BootLink& Link() { return link_; }
    DeviceInfo& Info() { return info_; }
    ErrorRecord& Errors() { return *errors_; }

    // The transfer into a file: the mode of the running command, the file
    // it writes and the name it was given.
    bool toFileMode = false;
    File* transferFile = nullptr;
    std::string transferFileName;

    // The bootloader date as the last connection showed it in the log (a
    // type-0x10 panel reads it from its flash, which is possible only while
    // the port is open); kNoDate before.
    std::uint32_t shownBootloaderDate = kNoDate;

    // Asked before the first erase or write of a panel (the production
    // record writes its line ahead there): an empty answer lets the change
    // go ahead; a text, in the user's language, leaves the panel as it is
    // and is the failure's message. Unset: nothing to ask.
    std::function<std::string()> beforeFirstChange;

    // The port's own reason for the last failure shown in the log (refused,
    // gone, held by another program), without its line end; empty if none.
    std::string lastPortProblem;

private:
    SerialPort port_;
    BootLink link_;
    DeviceInfo info_;
    ErrorRecord ownErrors_;
    ErrorRecord* errors_;
};

// The bay of the one-panel commands.
Bay& DefaultBay();
// The bay the calling thread works in: its bound bay, else the default one.
Bay& CurrentBay();

// Binds the calling thread to a bay for the life of the object (and gives
// the former binding back at its end).
class BayBinding {
public:
    explicit BayBinding(Bay& bay);
    ~BayBinding();
    BayBinding(const BayBinding&) = delete;
    BayBinding& operator=(const BayBinding&) = delete;

private:
    Bay* previous_;
    // Reports of the bound thread go to the bay's record.
    ErrorRecordBinding errors_;
};

}  // namespace tarnwick
