#include "transfer/serial_device_details.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "transfer/interface_settings.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute, without its line end.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// Where a link leads, by the last part of its target; empty for no link.
std::string LinkTargetName(const fs::path& link) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

// The driver of the tty's device. Newer kernels put a port device of the
// serial core (bus serial-base, drivers "port" and "ctrl") between the tty
// and the hardware; its driver says nothing, so the walk goes on up to the
// device of the real driver (serial8250, serial, ftdi_sio, cdc_acm …).
std::string DriverName(const std::string& sysRoot, const std::string& name) {
    std::error_code ec;
    fs::path at = fs::path(sysRoot) / "class/tty" / name / "device";
    for (int level = 0; level < 4; ++level) {
        const fs::path driver = fs::read_symlink(at / "driver", ec);
        if (ec) return {};
        if (driver.string().find("/serial-base/") == std::string::npos) return driver.filename().string();
        at = fs::canonical(at, ec).parent_path();
        if (ec) return {};
    }
    return {};
}

// Walks up from the tty's device to the USB device it belongs to (the one
// with idVendor and idProduct), staying inside the sysfs tree.
void AddUsbDetails(SerialDeviceDetails& details, const std::string& sysRoot, const std::string& name) {
    std::error_code ec;
    const fs::path root = fs::canonical(sysRoot, ec);
    if (ec) return;
    fs::path at = fs::canonical(fs::path(sysRoot) / "class/tty" / name / "device", ec);
    if (ec) return;
    const std::string inside = root.string() + "/";
    for (; at.string().rfind(inside, 0) == 0; at = at.parent_path()) {
        if (fs::exists(at / "idVendor", ec) && fs::exists(at / "idProduct", ec)) {
            details.usbId = Attribute(at / "idVendor") + ":" + Attribute(at / "idProduct");
            details.serialNumber = Attribute(at / "serial");
            return;
        }
    }
}

}  // namespace

std::vector<SerialDeviceDetails> DescribeSerialDevices(const std::string& devRoot,
                                                       const std::string& sysRoot) {
    const std::string byId = devRoot + "/serial/by-id/";
    std::vector<std::string> devices;
    std::map<std::string, std::string> stableNames;  // device → its first stable name
    for (const auto& entry : SerialDevicesPresent(devRoot, sysRoot)) {
        if (entry.rfind(byId, 0) != 0) {
            if (std::find(devices.begin(), devices.end(), entry) == devices.end()) devices.push_back(entry);
            continue;
        }
        // The stable names come first, sorted; each leads to a device node.
        const std::string target = LinkTargetName(entry);
        const std::string device = target.empty() ? entry : devRoot + "/" + target;
        stableNames.emplace(device, entry);
    }
    // A device reached only by its stable name (a driver whose nodes have
    // another name) is listed too.
    for (const auto& [device, stable] : stableNames) {
        if (std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
    }

    std::vector<SerialDeviceDetails> out;
    for (const auto& device : devices) {
        SerialDeviceDetails details;
        details.device = device;
        if (auto it = stableNames.find(device); it != stableNames.end() && it->second != device)
            details.stableName = it->second;
        const std::string name = fs::path(device).filename().string();
        details.driver = DriverName(sysRoot, name);
        AddUsbDetails(details, sysRoot, name);
        out.push_back(std::move(details));
    }
    return out;
}

}  // namespace tarnwick
