/*
 * Runs a download, verify or identify either on several ports at once or as a one-panel command
 * with a production record line. For a station, a station::Station drives the bays and reports
 * each bay's status and log to a StationConsole. The console either redraws one live line per bay
 * from its own thread or prints one line per event. When every bay has ended, a table or one JSON
 * object goes to stdout and the exit status comes from the bays' outcomes. RunStationCommand
 * checks usage and then chooses between RunStation and RunRecorded.
 */
#include "cli/station_command.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/error_codes.h"
#include "app/error_state.h"
#include "app/json_text.h"
#include "app/message_format.h"
#include "app/string_table.h"
#include "app/tarnwick_app.h"
#include "cli/commands.h"
#include "cli/console_interrupt.h"
#include "link/bay.h"
#include "station/production_record.h"
#include "station/station.h"

namespace tarnwick {
namespace {

using station::BayPhase;
using station::BayStatus;
using station::PanelResult;

// Keys into the string table, read through Text; the printed wording lives there and not here.
constexpr unsigned kTextHeadPort = 11430;
constexpr unsigned kTextHeadPanel = 11431;
constexpr unsigned kTextHeadResult = 11432;
constexpr unsigned kTextHeadTime = 11433;
constexpr unsigned kTextHeadMessage = 11434;
constexpr unsigned kTextCounts = 11435;
constexpr unsigned kTextFirstStop = 11436;
constexpr unsigned kTextSecondStop = 11437;
constexpr unsigned kTextCancelledCount = 11438;
constexpr unsigned kTextDiffersCount = 11439;
constexpr unsigned kTextNotSame = 11117;
constexpr unsigned kTextStationNeedsPorts = 11518;
constexpr unsigned kTextPortTwice = 11519;
constexpr unsigned kTextGoesWithStationJobs = 11520;
constexpr unsigned kTextContinuousNeedsStation = 11521;
constexpr unsigned kTextNotAPort = 11428;

// Every message from this file goes to stderr with the program's name in front, so stdout keeps
// only the table or the JSON.
void Say(const std::string& line) { std::fprintf(stderr, "tarnwick-cli: %s\n", line.c_str()); }

// Only trailing newlines, carriage returns and spaces are removed; leading text is kept, and an
// empty string stays empty.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// "gut 3, fehlerhaft 1" and, when there are any, the cancelled and the
// differing ones.
std::string Counts(unsigned ok, unsigned failed, unsigned cancelled, unsigned differs) {
    std::string text = FormatText(Text(kTextCounts), {std::int64_t{ok}, std::int64_t{failed}});
    if (cancelled > 0) text += ", " + FormatText(Text(kTextCancelledCount), {std::int64_t{cancelled}});
    if (differs > 0) text += ", " + FormatText(Text(kTextDiffersCount), {std::int64_t{differs}});
    return text;
}

// Whole minutes, then seconds padded to two digits: 125 gives "2:05" and 59 gives "0:59".
std::string MinutesSeconds(long seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    return text;
}

std::string Rate(std::uint64_t bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MiB/s", static_cast<double>(bytesPerSecond) / (1024.0 * 1024.0));
    else
        std::snprintf(text, sizeof text, "%.1f KiB/s", static_cast<double>(bytesPerSecond) / 1024.0);
    return text;
}

// What the console shows of a station: on a terminal one live line per bay,
// redrawn in place with the bays' log lines scrolling above; otherwise one
// line per event, each beginning with its port.
class StationConsole : public station::StationObserver {
public:
    // The live display is used only on a terminal and without quiet. width_ is the longest port
    // name, so the live prefixes line up. The drawer thread starts last, after every vector is
    // sized to the port count.
    StationConsole(std::vector<std::string> ports, bool terminal, bool quiet, std::FILE* logOut)
        : ports_(std::move(ports)), terminal_(terminal && !quiet), quiet_(quiet), logOut_(logOut),
          shown_(ports_.size()), started_(ports_.size()), seconds_(ports_.size(), 0) {
        width_ = 0;
        for (const auto& p : ports_) width_ = std::max(width_, p.size());
        if (terminal_) drawer_ = std::thread([this] { DrawLoop(); });
    }
    // Finish returns at once on a second call, so the drawer is joined here even when a caller has
    // already finished the console or returns early.
    ~StationConsole() override { Finish(); }

    // Stops the live lines, leaving their last state on the screen.
    void Finish() {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
        }
        // The drawer is woken outside the lock; DrawLoop draws once more before it sees finished_,
        // so the final state stays on screen.
        wake_.notify_all();
        if (drawer_.joinable()) drawer_.join();
    }

    void BayChanged(std::size_t bay, const BayStatus& status) override {
        std::lock_guard lock(mutex_);
        // The previous status is kept so that the events below can compare old and new.
        const BayStatus before = shown_[bay];
        shown_[bay] = status;
        const auto now = std::chrono::steady_clock::now();
        // The start time is taken on each change into running, and seconds_ stops moving once the
        // bay stops running. The last value is then the length of its latest run.
        if (status.running && !before.running) started_[bay] = now;
        if (status.running) {
            seconds_[bay] = std::chrono::duration<double>(now - started_[bay]).count();
        }
        // On a terminal the drawer repaints from shown_ every 200 ms, so no event line is printed.
        if (terminal_) return;  // the drawer shows it
        // One line per event: a new phase, a panel's end, a quarter of a step.
        if (status.phase == BayPhase::Finished && before.phase != BayPhase::Finished) {
            Line(bay, status.stateText);
            return;
        }
        if (quiet_) return;
        if (status.phase != before.phase && status.phase != BayPhase::Idle) {
            Line(bay, status.stateText);
        } else if (status.percent >= 0 && status.percent / 25 > std::max(before.percent, 0) / 25) {
            Line(bay, status.stateText + " " + std::to_string(status.percent) + " %");
        } else if (status.phase == BayPhase::WaitingForBoot && status.secondsLeft >= 0 &&
                   before.secondsLeft >= 0 && status.secondsLeft / 60 != before.secondsLeft / 60) {
            Line(bay, status.stateText + " " + MinutesSeconds(status.secondsLeft));
        }
    }

    // On a terminal the lines are queued for the drawer, which writes them above the live block.
    // Otherwise they are written at once and flushed.
    void BayLog(std::size_t bay, const std::string& text, std::uint32_t, unsigned) override {
        std::lock_guard lock(mutex_);
        // A text of several lines gives several lines, each with its port.
        std::size_t from = 0;
        while (from < text.size()) {
            std::size_t end = text.find('\n', from);
            // A last line without a newline still counts, and from then moves past the text's end,
            // which ends the loop.
            if (end == std::string::npos) end = text.size();
            const std::string line = Trimmed(text.substr(from, end - from));
            from = end + 1;
            if (line.empty()) continue;
            if (terminal_) {
                pendingLog_.push_back(Prefix(bay) + line);
            } else {
                std::fprintf(logOut_, "%s%s\n", Prefix(bay).c_str(), line.c_str());
            }
        }
        if (!terminal_) std::fflush(logOut_);
    }

    // Locked because the drawer and the station's callbacks use the same vectors.
    double Seconds(std::size_t bay) {
        std::lock_guard lock(mutex_);
        return seconds_[bay];
    }

private:
    // Lined up on a terminal; in a file just the port, for scripts to match.
    std::string Prefix(std::size_t bay) const {
        std::string p = ports_[bay] + ": ";
        // Padding to the longest port plus ": " starts every state text in the same column.
        if (terminal_) p.resize(std::max(p.size(), width_ + 2), ' ');
        return p;
    }

    // Called from BayChanged with mutex_ held, so event lines from different bays do not
    // interleave.
    void Line(std::size_t bay, const std::string& text) {
        std::fprintf(stderr, "%s%s\n", Prefix(bay).c_str(), text.c_str());
        std::fflush(stderr);
    }

    // Builds one bay's live line from shown_; the caller holds mutex_.
    std::string LiveLine(std::size_t bay) const {
        const BayStatus& s = shown_[bay];
        std::string line = Prefix(bay) + s.stateText;
        if (s.phase == BayPhase::WaitingForBoot) {
            if (s.secondsLeft >= 0) line += "  " + MinutesSeconds(s.secondsLeft);
        } else if (s.percent >= 0) {
            line += "  " + std::to_string(s.percent) + " %";
            if (s.bytesPerSecond > 0) line += "  " + Rate(s.bytesPerSecond);
            if (s.secondsLeft >= 0) line += "  " + MinutesSeconds(s.secondsLeft);
        }
        if (s.phase == BayPhase::WaitingForPort && !s.waitReason.empty()) line += "  (" + s.waitReason + ")";
        if (s.panelsOk + s.panelsFailed + s.panelsCancelled + s.panelsDiffers > 0)
            line += "  [" + Counts(s.panelsOk, s.panelsFailed, s.panelsCancelled, s.panelsDiffers) + "]";
        return line;
    }

    // Runs under mutex_. After the first draw, ESC[nA moves the cursor up over the n live lines.
    // With log lines pending, the block is blanked line by line and the cursor moved up again. The
    // log lines then take its place in logOut_, and the block is redrawn beneath them.
    void Draw() {
        std::string out;
        if (drawn_) out += "\x1b[" + std::to_string(ports_.size()) + "A";
        if (!pendingLog_.empty()) {
            // The block makes room for the log lines, which go where the log goes.
            for (std::size_t i = 0; i < ports_.size() && drawn_; ++i) out += "\r\x1b[K\n";
            if (drawn_) out += "\x1b[" + std::to_string(ports_.size()) + "A";
            std::fputs(out.c_str(), stderr);
            std::fflush(stderr);
            out.clear();
            for (const auto& line : pendingLog_) std::fprintf(logOut_, "%s\n", line.c_str());
            std::fflush(logOut_);
            pendingLog_.clear();
        }
        for (std::size_t i = 0; i < ports_.size(); ++i) out += "\r\x1b[K" + LiveLine(i) + "\n";
        std::fputs(out.c_str(), stderr);
        std::fflush(stderr);
        // The first draw must not move the cursor up, because no block has been printed above it
        // yet.
        drawn_ = true;
    }

    // Draws at once, then again every 200 ms or when woken. finished_ is tested after drawing so
    // the last state is shown.
    void DrawLoop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            Draw();
            if (finished_) return;
            wake_.wait_for(lock, std::chrono::milliseconds(200));
        }
    }

    const std::vector<std::string> ports_;
    const bool terminal_;
    const bool quiet_;
    std::FILE* const logOut_;
    std::size_t width_;

    std::mutex mutex_;
    std::condition_variable wake_;
    // The last status each bay reported, indexed like ports_.
    std::vector<BayStatus> shown_;
    std::vector<std::chrono::steady_clock::time_point> started_;
    std::vector<double> seconds_;
    // Log lines waiting for the next Draw; they are used only on a terminal.
    std::vector<std::string> pendingLog_;
    bool drawn_ = false;
    bool finished_ = false;
    std::thread drawer_;
};

// Counts characters as UTF-8 lead bytes, skipping continuation bytes of the form 10xxxxxx. A width
// of 0 returns the text unchanged.
std::string Column(std::string text, std::size_t width) {
    // Widths count characters, not bytes: the German texts have umlauts.
    std::size_t chars = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++chars;
    if (chars < width) text.append(width - chars, ' ');
    return text;
}

// Header row first, then one row per bay in port order. The time is rounded to the nearest second:
// 64.6 s becomes 65, shown as "1:05".
void PrintTable(station::Station& st, StationConsole& console, bool continuous) {
    struct Row {
        std::string port, panel, result, time, message;
    };
    std::vector<Row> rows;
    rows.push_back({Text(kTextHeadPort), Text(kTextHeadPanel), Text(kTextHeadResult),
                    Text(kTextHeadTime), Text(kTextHeadMessage)});
    for (std::size_t i = 0; i < st.BayCount(); ++i) {
        const BayStatus s = st.Status(i);
        const station::BayOutcome o = st.Outcome(i);
        std::string result = station::ResultText(o.result);
        if (continuous)
            result += " (" + Counts(o.panelsOk, o.panelsFailed, o.panelsCancelled, o.panelsDiffers) + ")";
        rows.push_back({s.port, s.lastPanelType, result,
                        MinutesSeconds(static_cast<long>(console.Seconds(i) + 0.5)), s.lastMessage});
    }
    // Widths are taken over the first four columns only; the message is last and is never padded.
    std::size_t w[4] = {0, 0, 0, 0};
    for (const Row& r : rows) {
        const std::string* cells[4] = {&r.port, &r.panel, &r.result, &r.time};
        for (int c = 0; c < 4; ++c) w[c] = std::max(w[c], Column(*cells[c], 0).size());
    }
    for (const Row& r : rows) {
        const std::string line = Column(r.port, w[0] + 2) + Column(r.panel, w[1] + 2) +
                                 Column(r.result, w[2] + 2) + Column(r.time, w[3] + 2) + r.message;
        // Trimmed drops the padding left behind when the message is empty.
        std::printf("%s\n", Trimmed(line).c_str());
    }
    std::fflush(stdout);
}

void PrintJson(station::Station& st, StationConsole& console, const char* method) {
    Json bays = Json::array();
    for (std::size_t i = 0; i < st.BayCount(); ++i) {
        const BayStatus s = st.Status(i);
        const station::BayOutcome o = st.Outcome(i);
        Json bay;
        bay["port"] = s.port;
        bay["result"] = station::ResultWord(o.result);
        bay["message"] = s.lastMessage;
        bay["panels_ok"] = o.panelsOk;
        bay["panels_failed"] = o.panelsFailed;
        bay["panels_cancelled"] = o.panelsCancelled;
        bay["panels_differs"] = o.panelsDiffers;
        bay["panel_type"] = s.lastPanelType;
        // Seconds are rounded to milliseconds: 12.34567 becomes 12346 / 1000 = 12.346.
        bay["seconds"] = static_cast<double>(static_cast<long long>(console.Seconds(i) * 1000.0 + 0.5)) / 1000.0;
        if (method != nullptr) bay["method"] = method;
        bays.push_back(bay);
    }
    // All bays in one object {"bays": [...]} on a single stdout line, so a script can read it in
    // one go.
    const std::string text = JsonText(Json{{"bays", bays}}) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// 0 when every bay ended Ok; 4 for a verify whose every panel finished and
// one differs; 1 when any panel could not finish (or none came).
int ExitStatusOf(station::Station& st) {
    // Example: one bay Ok and one Differs leaves allOk false and allFinished true, which gives
    // kExitDiffers. One Ok and one Failed gives kExitFailed.
    bool allOk = true, anyDiffers = false, allFinished = true;
    for (std::size_t i = 0; i < st.BayCount(); ++i) {
        const station::BayOutcome o = st.Outcome(i);
        allOk = allOk && o.result == PanelResult::Ok;
        anyDiffers = anyDiffers || o.result == PanelResult::Differs;
        allFinished = allFinished && (o.result == PanelResult::Ok || o.result == PanelResult::Differs);
    }
    if (allOk) return kExitSuccess;
    return allFinished && anyDiffers ? kExitDiffers : kExitFailed;
}

// Any other id falls back to Download; RunStationCommand lets only download, verify and identify
// get this far.
station::StationCommand CommandOf(std::uint32_t id) {
    if (id == kCommandVerify) return station::StationCommand::Verify;
    if (id == kCommandIdentify) return station::StationCommand::Identify;
    return station::StationCommand::Download;
}

int RunStation(CliContext& context, const StationOptions& options) {
    station::StationJob job;
    job.command = CommandOf(context.app.batchCommand);
    // Identify reads the panel only, so it carries no document.
    job.documentPath = job.command == station::StationCommand::Identify ? std::string{} : context.app.batchFile;
    job.components = context.app.batchComponents;
    job.continuous = options.continuous;
    job.recordPath = options.recordPath;

    cli::InterruptScope interrupt(context.quiet);
    // Live lines only when stderr is a terminal. With --json the bays' log goes to stderr, so that
    // stdout holds nothing but the JSON.
    StationConsole console(options.ports, ::isatty(STDERR_FILENO) == 1, context.quiet,
                           context.json ? stderr : stdout);
    station::Station st(context.app, job, options.ports, console);
    std::string problem;
    // The console is finished before the message, so the drawer cannot repaint over it.
    if (!st.Prepare(problem)) {
        console.Finish();
        Say(problem);
        return kExitFailed;
    }
    const bool quiet = context.quiet;
    // The handler holds st by reference, so it is cleared right after Wait, while st still exists.
    // cancelAll selects which of the two stop texts is printed.
    cli::ConsoleInterrupt::SetStationHandler([&st, quiet](bool cancelAll) {
        if (!quiet) std::fprintf(stderr, "\n%s\n", Text(cancelAll ? kTextSecondStop : kTextFirstStop).c_str());
        st.StopAll(cancelAll);
    });
    st.StartAll();
    st.Wait();
    cli::ConsoleInterrupt::SetStationHandler({});
    console.Finish();

    // A reason for stopping makes the run fail even when every bay ended Ok.
    int status = ExitStatusOf(st);
    const std::string stopped = st.StoppedBecause();
    if (!stopped.empty()) {
        Say(stopped);
        status = kExitFailed;
    }
    // Only a verify reports its compare method in the JSON.
    const bool verify = job.command == station::StationCommand::Verify;
    if (context.json) {
        PrintJson(st, console, verify ? CompareMethodWord(context.app.verifyMethod) : nullptr);
    } else {
        PrintTable(st, console, options.continuous);
    }
    return status;
}

// A one-panel command with its line in the production record: the record
// is opened before the panel is touched, and the line written when it ends.
int RunRecorded(CliContext& context, const CliCommand& command, const std::string& recordPath) {
    // The record is opened first; if that fails, the panel is never touched.
    station::ProductionRecord record;
    std::string problem;
    if (!record.Open(recordPath, problem)) {
        Say(problem);
        return kExitFailed;
    }
    station::PanelRecord panel;
    const station::StationCommand kind = CommandOf(context.app.batchCommand);
    panel.command = kind == station::StationCommand::Verify     ? "verify"
                    : kind == station::StationCommand::Identify ? "identify"
                                                                : "download";
    panel.station = station::StationName();
    Bay& bay = DefaultBay();
    panel.port = bay.Port().PortName();
    // Ports 0 to 3 are named COM1 to COM4, so 0 becomes "COM1"; any other value keeps the port's
    // own name.
    if (context.app.port <= 3) panel.port = "COM" + std::to_string(context.app.port + 1);
    if (kind == station::StationCommand::Verify) panel.method = CompareMethodWord(context.app.verifyMethod);
    if (kind != station::StationCommand::Identify) {
        std::error_code ec;
        // The document is recorded as a normalized absolute path; if that cannot be built, the
        // path as given is kept.
        const auto absolute = std::filesystem::absolute(context.app.batchFile, ec);
        panel.document = ec ? context.app.batchFile : absolute.lexically_normal().string();
        panel.components = context.app.batchComponents;
        station::FileSha256(context.app.batchFile, panel.documentSha256);
    }
    // Info, bootloader date and errors are reset, so the record and LastShownError reflect only
    // this panel. bytesBefore makes the written byte count per panel.
    bay.Info().Reset();
    bay.shownBootloaderDate = kNoDate;
    ClearErrors();
    const std::uint64_t bytesBefore = bay.Port().BytesWritten();
    panel.start = std::chrono::system_clock::now();
    // The line written ahead: before the panel's first erase or write.
    bool begun = false;
    std::string refused;
    // Called before the panel's first erase or write. The begun line takes a new attempt number,
    // and a non-empty return holds the change back with that reason.
    bay.beforeFirstChange = [&]() -> std::string {
        panel.device = bay.Port().DevicePath();
        station::TakePanelFrom(bay, bytesBefore, panel);
        panel.attempt = record.NewAttempt();
        std::string why;
        if (record.Append(panel, station::RecordLineKind::Begun, why)) {
            begun = true;
            return {};
        }
        refused = why;
        return why;
    };
    const int status = command.run(context);
    // Cleared before the locals it captures go out of scope.
    bay.beforeFirstChange = nullptr;
    panel.end = std::chrono::system_clock::now();
    if (!refused.empty()) return kExitFailed;  // the panel was left alone, the reason said

    const ErrorEntry shown = LastShownError();
    if (status == kExitSuccess) {
        panel.result = PanelResult::Ok;
    } else if (status == kExitDiffers) {
        panel.result = PanelResult::Differs;
        panel.errorText = Trimmed(Text(kTextNotSame));
    } else {
        // Only the low byte of the shown error's code tells a cancel from a failure.
        panel.result = (shown.code & 0xFF) == kErrorCancelled ? PanelResult::Cancelled : PanelResult::Failed;
        panel.errorFunction = shown.function;
        panel.errorCode = shown.code;
        panel.errorText = Trimmed(FormatError(shown, ErrorSourceText()));
    }
    panel.device = bay.Port().DevicePath();
    station::TakePanelFrom(bay, bytesBefore, panel);
    // A panel whose begun line was written keeps that attempt number, so both of its lines match.
    if (!begun) panel.attempt = record.NewAttempt();
    if (!record.Append(panel, problem)) {
        Say(problem);
        // A record that cannot be written turns a success into a failure; other statuses are kept
        // as they are.
        return status == kExitSuccess ? kExitFailed : status;
    }
    return status;
}

}  // namespace

// "COM1,COM2" gives two ports. "", "COM1," and "COM1,,COM2" each hold an empty name and are
// refused, as is a name starting with '-'. Duplicates are checked only after the whole list is
// split.
bool ParseStationPorts(const std::string& list, std::vector<std::string>& ports, std::string& problem) {
    ports.clear();
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        const std::string name = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (name.empty()) {
            problem = Text(kTextStationNeedsPorts);
            return false;
        }
        // "--station --json" must not take the option for a port.
        if (name[0] == '-') {
            problem = FormatText(Text(kTextNotAPort), {name});
            return false;
        }
        ports.push_back(name);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    std::string twice;
    if (station::NamedTwice(ports, twice)) {
        problem = FormatText(Text(kTextPortTwice), {twice});
        return false;
    }
    return true;
}

int RunStationCommand(CliContext& context, const StationOptions& options) {
    const std::uint32_t id = context.app.batchCommand;
    // The only commands that run on a station or with a record.
    const bool stationCommand = id == kCommandDownload || id == kCommandVerify || id == kCommandIdentify;
    if (options.station) {
        if (!stationCommand) {
            Say(FormatText(Text(kTextGoesWithStationJobs), {std::string("--station")}));
            return kExitUsage;
        }
        // Now that -COMn= mappings are in place, a port named twice through
        // one of them is the same usage error as one named twice outright.
        std::string twice;
        if (station::NamedTwice(options.ports, twice)) {
            Say(FormatText(Text(kTextPortTwice), {twice}));
            return kExitUsage;
        }
        return RunStation(context, options);
    }
    // --continuous without --station is a usage error.
    if (options.continuous) {
        Say(Text(kTextContinuousNeedsStation));
        return kExitUsage;
    }
    const CliCommand* command = FindCliCommand(id);
    // Without --station, only a station command that has a run function can be executed with a
    // record line through RunRecorded.
    if (!stationCommand || command == nullptr || command->run == nullptr) {
        Say(FormatText(Text(kTextGoesWithStationJobs), {std::string("--record")}));
        return kExitUsage;
    }
    return RunRecorded(context, *command, options.recordPath);
}

}  // namespace tarnwick
