/*
 * Builds the text that --list-ports prints. It first lists the serial devices
 * DescribeSerialDevices finds, each under its stable name (or its device node when it has none)
 * with an indented details line. It then lists four COM slots with the path PortDevicePath gives
 * and a note on that path. RunListPorts writes the text to stdout and returns kExitSuccess.
 */
#include "cli/list_ports_command.h"

#include <sys/stat.h>

#include <cstdio>

#include "app/settings.h"
#include "app/string_table.h"
#include "cli/commands.h"
#include "link/rfc2217_address.h"
#include "transfer/serial_device_details.h"

namespace tarnwick {
namespace {

constexpr unsigned kTextSerialDevices = 11528;
constexpr unsigned kTextNoneFound = 11529;
constexpr unsigned kTextPorts = 11530;
constexpr unsigned kTextDeviceServer = 11531;
constexpr unsigned kTextNotAnAddress = 11532;
constexpr unsigned kTextNotPresent = 11533;
constexpr unsigned kTextTlsDeviceServer = 11536;

// "device /dev/ttyUSB0, driver ftdi_sio, USB 0403:6001, serial A5XK3RJT";
// empty when nothing is known beyond the name.
std::string DetailLine(const SerialDeviceDetails& d) {
    std::string line;
    // Empty values are skipped and the rest are joined with ", ", so a device with nothing known
    // gets no details line.
    const auto add = [&line](const std::string& label, const std::string& value) {
        if (value.empty()) return;
        if (!line.empty()) line += ", ";
        line += label + " " + value;
    };
    // The node is listed only beside a stable name, because without one the node already heads the
    // entry.
    if (!d.stableName.empty()) add("device", d.device);
    add("driver", d.driver);
    add("USB", d.usbId);
    add("serial", d.serialNumber);
    return line;
}

}  // namespace

std::string PortListing(const std::string& devRoot, const std::string& sysRoot) {
    std::string out = Text(kTextSerialDevices);
    const std::vector<SerialDeviceDetails> devices = DescribeSerialDevices(devRoot, sysRoot);
    if (devices.empty()) out += Text(kTextNoneFound);
    for (const auto& d : devices) {
        out += "  " + (d.stableName.empty() ? d.device : d.stableName) + "\n";
        const std::string details = DetailLine(d);
        if (!details.empty()) out += "      " + details + "\n";
    }
    out += Text(kTextPorts);
    for (int i = 0; i < 4; ++i) {
        const std::string path = PortDevicePath(i);
        std::string note;
        // Remote names are only parsed; the note tells a bad address, a TLS device server and a
        // plain device server apart.
        if (IsRemotePortName(path)) {
            // Not looked up: a list must not wait for the network.
            const auto address = ParseRemotePortName(path);
            note = Text(!address ? kTextNotAnAddress : address->tls ? kTextTlsDeviceServer : kTextDeviceServer);
        } else if (struct stat st {}; ::stat(path.c_str(), &st) != 0) {
            note = Text(kTextNotPresent);
        }
        // Slot i prints as COM(i+1), so the indexes 0 to 3 become COM1 to COM4.
        out += "  COM" + std::to_string(i + 1) + " = " + path + note + "\n";
    }
    return out;
}

int RunListPorts() {
    std::fputs(PortListing().c_str(), stdout);
    return kExitSuccess;
}

}  // namespace tarnwick
