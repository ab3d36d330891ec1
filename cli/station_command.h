#pragma once
// tarnwick-cli's production station and production record:
//   -DOWNLOAD DOC.img --station PORT,PORT,...   the download on every port at once
//   -IMPEX -VERIFY DOC.img --station ...        the verify on every port
//   -IMPEX -IDENTIFY --station ...              the panel information of every port
//   --continuous                                every bay starts over after its panel
//   --record FILE                               one JSON line per panel (also
//                                               for a one-panel command)
// A PORT is COM1 ... COM4, a device path or a URL. Exit status 0 when every
// panel ended Ok, 1 when any failed or was cancelled, 2 for bad usage.
#include <string>
#include <vector>

namespace tarnwick {

struct CliContext;

struct StationOptions {
    std::vector<std::string> ports;  // --station, split at the commas
    bool station = false;            // --station was given
    bool continuous = false;
    std::string recordPath;          // --record; empty: none
};

// Splits the --station list; false (with the reason) for an empty name or
// a port named twice.
bool ParseStationPorts(const std::string& list, std::vector<std::string>& ports,
                       std::string& problem);

// The station, or a one-panel command with its record. Returns the exit status.
int RunStationCommand(CliContext& context, const StationOptions& options);

}  // namespace tarnwick
