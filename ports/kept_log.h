#pragma once
// A log that is also kept on disk: every line goes to the log that is shown
// (the window's view, the console's stdout) and into the log file. Emptying
// the shown log (a new or opened document) leaves the file as it is.
#include "app/log_file.h"
#include "ports/log.h"

namespace tarnwick {

class KeptLog : public Log {
public:
    KeptLog(Log& shown, LogFile& file) : shown_(shown), file_(file) {}

    void AppendLog(const std::string& text, std::uint32_t colour = kLogBlack,
                   unsigned effects = kLogNormal) override {
        file_.Write(text);
        shown_.AppendLog(text, colour, effects);
    }
    void SetLogFormat(std::uint32_t colour, unsigned effects) override { shown_.SetLogFormat(colour, effects); }
    void ClearLog() override { shown_.ClearLog(); }

    Log& Shown() { return shown_; }

private:
    Log& shown_;
    LogFile& file_;
};

}  // namespace tarnwick
