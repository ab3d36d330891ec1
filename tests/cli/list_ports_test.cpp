// --list-ports on a made-up /dev and /sys: each kind of device is listed
// under the name to use, with what sysfs tells about it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/string_table.h"
#include "app/temp_folder.h"
#include "cli/list_ports_command.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// A fake machine: device nodes under dev/, the kernel's view under sys/.
struct Machine {
    // The fake dev and sys trees live inside this folder and go with it.
    TempFolder root;
    std::string Dev() const { return root / "dev"; }
    std::string Sys() const { return root / "sys"; }

    void Node(const std::string& name) const { root.Write("dev/" + name, ""); }
    void StableName(const std::string& name, const std::string& node) const {
        // The by-id folder is created first, since the link cannot be made without it; the
        // relative target leads from dev/serial/by-id back to dev/<node>.
        fs::create_directories(Dev() + "/serial/by-id");
        fs::create_symlink("../../" + node, Dev() + "/serial/by-id/" + name);
    }
    // A device folder under sys/devices with its driver link.
    std::string Device(const std::string& path, const std::string& driverLink) const {
        const std::string at = Sys() + "/devices/" + path;
        fs::create_directories(at);
        // The link target under sys/bus is never created; the expected listings use only its last
        // component, such as ftdi_sio, as the driver name.
        if (!driverLink.empty()) fs::create_symlink(Sys() + "/bus/" + driverLink, at + "/driver");
        return at;
    }
    void Usb(const std::string& path, const std::string& vendor, const std::string& product,
             const std::string& serial) const {
        Device(path, "usb/drivers/usb");
        root.Write("sys/devices/" + path + "/idVendor", vendor + "\n");
        root.Write("sys/devices/" + path + "/idProduct", product + "\n");
        // With an empty serial no file is written, and the listing then leaves out the serial
        // part.
        if (!serial.empty()) root.Write("sys/devices/" + path + "/serial", serial + "\n");
    }
    void Tty(const std::string& name, const std::string& devicePath, const char* type = nullptr) const {
        fs::create_directories(Sys() + "/class/tty/" + name);
        // The tty's device link leads to the device folder; the optional type file holds what
        // sysfs would report for the port.
        fs::create_symlink(Sys() + "/devices/" + devicePath, Sys() + "/class/tty/" + name + "/device");
        if (type) root.Write("sys/class/tty/" + name + "/type", type);
    }
};

struct ListingCase {
    const char* name;
    std::function<void(const Machine&)> build;
    // DEV is replaced by the machine's real dev path before comparing.
    std::string expected;  // the device section, with DEV for the dev root
};

// Makes gtest print just the case name rather than the bytes of a struct holding a std::function.
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

const ListingCase kCases[] = {
    {"UsbAdapterUnderItsStableName",
     [](const Machine& m) {
         m.Node("ttyUSB0");
         m.StableName("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
         // Vendor, product and serial come from this USB device folder, two levels above the tty's
         // device.
         m.Usb("pci0000:00/0000:00:14.0/usb1/1-2", "0403", "6001", "A50285BI");
         m.Device("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", "usb/drivers/ftdi_sio");
         m.Device("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0", "usb-serial/drivers/ftdi_sio");
         m.Tty("ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0");
     },
     "  DEV/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
     "      device DEV/ttyUSB0, driver ftdi_sio, USB 0403:6001, serial A50285BI\n"},
    {"BuiltInPortBehindTheSerialCoresPortDevice",
     [](const Machine& m) {
         m.Node("ttyS0");
         m.Device("pnp0/00:01", "pnp/drivers/serial");
         m.Device("pnp0/00:01/00:01:0", "serial-base/drivers/ctrl");
         m.Device("pnp0/00:01/00:01:0/00:01:0.0", "serial-base/drivers/port");
         // The listing names the driver of the pnp device, serial, not the ctrl or port drivers of
         // the serial-base devices below it.
         m.Tty("ttyS0", "pnp0/00:01/00:01:0/00:01:0.0", "4\n");
     },
     "  DEV/ttyS0\n"
     "      driver serial\n"},
    {"BuiltInPortOfAnOlderKernel",
     [](const Machine& m) {
         m.Node("ttyS1");
         m.Device("platform/serial8250", "platform/drivers/serial8250");
         // Here the tty links straight to the platform device, with no serial-base layer between.
         m.Tty("ttyS1", "platform/serial8250", "4\n");
     },
     "  DEV/ttyS1\n"
     "      driver serial8250\n"},
    {"UsbDeviceWithoutStableNameOrSerialNumber",
     [](const Machine& m) {
         m.Node("ttyACM0");
         m.Usb("pci0000:00/usb1/1-3", "2341", "0043", "");
         m.Device("pci0000:00/usb1/1-3/1-3:1.0", "usb/drivers/cdc_acm");
         // With no by-id link the node is listed under its plain name, and with no serial file the
         // detail line ends after the USB ids.
         m.Tty("ttyACM0", "pci0000:00/usb1/1-3/1-3:1.0");
     },
     "  DEV/ttyACM0\n"
     "      driver cdc_acm, USB 2341:0043\n"},
    {"NodeWithoutHardwareOrSysfs",
     [](const Machine& m) {
         m.Node("ttyS2");
         // The tty with type 0 is left out of the expected listing, while ttyUSB7, unknown to
         // sysfs, is listed without a detail line.
         m.Tty("ttyS2", "platform/serial8250", "0\n");  // no UART behind it
         m.Node("ttyUSB7");                              // sysfs knows nothing of it
     },
     "  DEV/ttyUSB7\n"},
};

class ListPortsTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListPortsTest, ShowsTheDeviceWithWhatSysfsTells) {
    const ListingCase& c = GetParam();
    Machine machine;
    c.build(machine);
    const std::string listing = PortListing(machine.Dev(), machine.Sys());

    // The headings in the user's language (here the built-in German).
    std::string expected = Text(11528) + c.expected + "Ports:\n";
    // Each DEV is replaced in turn, searching again from the start after every replacement.
    for (std::size_t at; (at = expected.find("DEV")) != std::string::npos;)
        expected.replace(at, 3, machine.Dev());
    // Only the part up to and including the "Ports:" heading (7 characters) is compared exactly;
    // of the port list after it, a COM1 entry is required.
    EXPECT_EQ(listing.substr(0, listing.find("Ports:\n") + 7), expected);
    EXPECT_NE(listing.find("  COM1 = "), std::string::npos);
}

// Names each instance after its case, such as
// Devices/ListPortsTest.ShowsTheDeviceWithWhatSysfsTells/UsbAdapterUnderItsStableName.
INSTANTIATE_TEST_SUITE_P(Devices, ListPortsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick
