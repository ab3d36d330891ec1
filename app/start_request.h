#pragma once
// What a program's arguments ask for before anything else runs: the help or
// the version (printed without a window, a lock or a settings file), a
// short usage when a console program is called with nothing to do, or a run.
#include <string>
#include <vector>

namespace tarnwick {

enum class StartRequest { Run, ShortUsage, Help, Version };

// "-h", "-H" and "--help" ask for the help, "--version" for the version,
// wherever they stand. Without any argument: ShortUsage when
// nothingIsUsage, else Run (the desktop program opens its window).
StartRequest ClassifyStart(const std::vector<std::string>& args, bool nothingIsUsage);

}  // namespace tarnwick
