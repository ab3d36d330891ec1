#pragma once
// tarnwick-cli --list-ports: the serial devices present, each under the name
// to give -COMn= (its stable /dev/serial/by-id name where it has one) with
// its device node, driver and USB identity, then where COM1 … COM4 lead.
#include <string>

namespace tarnwick {

// The listing; devRoot and sysRoot stand for "/dev" and "/sys" (tests).
std::string PortListing(const std::string& devRoot = "/dev", const std::string& sysRoot = "/sys");

int RunListPorts();

}  // namespace tarnwick
