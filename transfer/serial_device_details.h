#pragma once
// What a person needs to pick the right serial device: the stable name that
// survives replugging, the driver, and for a USB adapter its vendor:product
// id and serial number, as the kernel's sysfs tells them.
#include <string>
#include <vector>

namespace tarnwick {

struct SerialDeviceDetails {
    std::string device;        // the device node, such as /dev/ttyUSB0
    std::string stableName;    // its /dev/serial/by-id name; empty when it has none
    std::string driver;        // such as ftdi_sio or serial8250; empty when sysfs does not say
    std::string usbId;         // vendor:product in hexadecimal, for a USB device
    std::string serialNumber;  // of a USB device that reports one
};

// The serial devices present (as SerialDevicesPresent finds them), one entry
// per device with its stable name beside it. devRoot and sysRoot stand for
// "/dev" and "/sys" (tests).
std::vector<SerialDeviceDetails> DescribeSerialDevices(const std::string& devRoot = "/dev",
                                                       const std::string& sysRoot = "/sys");

}  // namespace tarnwick
