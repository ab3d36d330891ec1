#pragma once
// Every local serial line the process has open, with what must be given back
// to it: the driver's serial flags of before low latency, and the exclusive
// mode. When the process is ended by a signal (SIGTERM, SIGHUP, a second
// Ctrl+C) there is no time for an orderly Close; GiveBackAllOpenLines then
// restores every line that is still open, whichever port object holds it.
//
// The table is a fixed array of slots written with atomics only, so that
// GiveBackAllOpenLines may run inside a signal handler (it calls nothing but
// ioctl), and registering never allocates.
#include <optional>

namespace tarnwick {

// How many lines can be open at once; a line beyond that is simply not
// restored on a signal (its Close still restores it).
constexpr int kMaxOpenLines = 64;

// Notes the open line fd. savedFlags: the serial flags to put back (nothing
// when low latency was not switched on); exclusive: the line is in the
// terminal's exclusive mode.
void RegisterOpenLine(int fd, std::optional<int> savedFlags, bool exclusive);

// Forgets fd; called by Close before the descriptor is closed.
void ForgetOpenLine(int fd);

// Puts back the serial flags and ends the exclusive mode of every line still
// noted. Async-signal-safe. The lines stay open and noted.
void GiveBackAllOpenLines();

// The end of the program by one of the signals that end it (SIGTERM, SIGHUP,
// SIGINT): every open line given back first. Installed by the desktop
// program; the console program's signal thread calls GiveBackAllOpenLines
// itself. Returns false when a handler could not be installed.
bool GiveBackOpenLinesOnTermination();

}  // namespace tarnwick
