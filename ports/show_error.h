#pragma once
// Showing a failure: the first entry of the calling thread's failure record
// (app/error_state.h) as a message box and a log line.
namespace tarnwick {

class Log;
class Prompter;

// Shows the first recorded failure as a message box and a log line, then
// empties the list of entries (the source text stays). Returns 0.
int ShowError(Log& log, Prompter& prompter);

}  // namespace tarnwick
