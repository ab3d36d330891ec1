#include "cli/list_ports_command.h"

#include <sys/stat.h>

#include <cstdio>

#include "app/settings.h"
#include "cli/commands.h"
#include "link/rfc2217_address.h"
#include "transfer/serial_device_details.h"

namespace tarnwick {
namespace {

// "device /dev/ttyUSB0, driver ftdi_sio, USB 0403:6001, serial A5XK3RJT";
// empty when nothing is known beyond the name.
std::string DetailLine(const SerialDeviceDetails& d) {
    std::string line;
    const auto add = [&line](const std::string& label, const std::string& value) {
        if (value.empty()) return;
        if (!line.empty()) line += ", ";
        line += label + " " + value;
    };
    if (!d.stableName.empty()) add("device", d.device);
    add("driver", d.driver);
    add("USB", d.usbId);
    add("serial", d.serialNumber);
    return line;
}

}  // namespace

std::string PortListing(const std::string& devRoot, const std::string& sysRoot) {
    std::string out = "Serial devices:\n";
    const std::vector<SerialDeviceDetails> devices = DescribeSerialDevices(devRoot, sysRoot);
    if (devices.empty()) out += "  (none found)\n";
    for (const auto& d : devices) {
        out += "  " + (d.stableName.empty() ? d.device : d.stableName) + "\n";
        const std::string details = DetailLine(d);
        if (!details.empty()) out += "      " + details + "\n";
    }
    out += "Ports:\n";
    for (int i = 0; i < 4; ++i) {
        const std::string path = PortDevicePath(i);
        std::string note;
        if (IsRemotePortName(path)) {
            // Not looked up: a list must not wait for the network.
            const auto address = ParseRemotePortName(path);
            note = !address      ? "  (not a valid address)"
                   : address->tls ? "  (serial device server, RFC 2217 inside TLS)"
                                  : "  (serial device server, RFC 2217)";
        } else if (struct stat st {}; ::stat(path.c_str(), &st) != 0) {
            note = "  (not present)";
        }
        out += "  COM" + std::to_string(i + 1) + " = " + path + note + "\n";
    }
    return out;
}

int RunListPorts() {
    std::fputs(PortListing().c_str(), stdout);
    return kExitSuccess;
}

}  // namespace tarnwick
