#pragma once
// A production station: one document sent to (or compared with) the panels on
// several ports at once. Each port is a bay with its own serial line, link
// state, panel information, failure record, progress and cancel; the bays run
// side by side, each on a thread of its own, and share only what stays
// read-only while they run (the document file, the settings).
//
// The front ends (the console's --station, the window's station dialog) see a
// station through this header only: they start and stop bays and are told of
// every change through StationObserver, from the bays' threads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick {
class CTarnwickApp;
class Clock;
}

namespace tarnwick::station {

enum class StationCommand { Download, Verify, Identify };

// What every bay does with its panel; the same for all bays of a station.
struct StationJob {
    StationCommand command = StationCommand::Download;
    std::string documentPath;              // Download, Verify
    std::uint32_t components = 0xFFFFFFFF; // as the batch components
    bool continuous = false;               // start over after each panel
    std::string recordPath;                // the production record; empty: none
    // The time of the bays' lines and waits, shared by every bay (so safe to
    // use from several threads); the system's when null (tests give one
    // that lets a wait pass at once).
    Clock* clock = nullptr;
};

enum class BayPhase {
    Idle,            // not started, or ended
    WaitingForBoot,  // the boot prompt: secondsLeft counts down (-1 without a limit)
    Connecting,
    Erasing,
    Writing,
    Checking,        // comparing checksums (a download's end, a verify)
    Reading,         // identify
    Finished,        // the panel ended; result in lastResult
    WaitingForPort,  // continuous: the port is gone; tried again every second
    RemovePanel,     // continuous: the panel just done still answers
};

// Differs: a verify found the panel different from the document.
enum class PanelResult { None, Ok, Failed, Cancelled, Differs };

// A bay as a front end shows it. Texts are in the user's language.
struct BayStatus {
    std::string port;          // as named: COM1, /dev/ttyUSB0, rfc2217://host:port
    BayPhase phase = BayPhase::Idle;
    std::string stateText;     // what the bay does now, one short line
    int percent = -1;          // of the running step, -1 when none
    std::uint64_t bytesPerSecond = 0;
    int secondsLeft = -1;      // of the transfer, or the boot countdown; -1 unknown
    unsigned panelsOk = 0;
    unsigned panelsFailed = 0;    // could not finish (cancelled ones not counted)
    unsigned panelsCancelled = 0;
    unsigned panelsDiffers = 0;   // verify: finished, and not the same
    std::string panelType;     // of the running panel once its handshake read it
    std::string lastPanelType; // e.g. "KV40-KV30"; empty before the first panel
    PanelResult lastResult = PanelResult::None;
    std::string lastMessage;   // the failure's message when lastResult is not Ok
    std::string waitReason;    // WaitingForPort: the port's own reason (refused, gone, held)
    bool running = false;      // a thread works on this bay
};

struct BayOutcome {
    PanelResult result = PanelResult::None;
    unsigned panelsOk = 0;
    unsigned panelsFailed = 0;     // failed, not counting the cancelled ones
    unsigned panelsCancelled = 0;
    unsigned panelsDiffers = 0;
};

// The short text of a phase in the user's language ("Warten auf Booten").
std::string PhaseText(BayPhase phase);
// The word of a panel's result ("Ok", "Fehler", "Abgebrochen").
std::string ResultText(PanelResult result);
// Whether a port is named twice (COM3 and com3 are one port); the second
// naming comes back in which.
bool NamedTwice(const std::vector<std::string>& ports, std::string& which);

// Told of every change. Called from the bays' threads (several at once):
// implementations must be thread-safe and must not block for long.
class StationObserver {
public:
    virtual ~StationObserver() = default;
    virtual void BayChanged(std::size_t bay, const BayStatus& status) = 0;
    // One line of the bay's own log (text ends with "\r\n"; colour and
    // effects as the Log port's).
    virtual void BayLog(std::size_t bay, const std::string& text, std::uint32_t colour,
                        unsigned effects) = 0;
};

class Station {
public:
    // ports: names as the user gave them (COM1…COM4, device paths, URLs).
    Station(CTarnwickApp& app, StationJob job, std::vector<std::string> ports,
            StationObserver& observer);
    ~Station();  // cancels and waits for every bay
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // The checks before any panel is touched: ports named once, the document
    // readable, the record file open for appending. False with the reason
    // (user's language) in message.
    bool Prepare(std::string& message);

    void StartAll();
    void StartBay(std::size_t bay);
    // cancelRunning false: the running panels finish, no new one starts;
    // true: the running panels are cancelled as a cancelled download ends.
    void StopAll(bool cancelRunning);
    void StopBay(std::size_t bay, bool cancelRunning);
    // Blocks until no bay runs.
    void Wait();

    std::size_t BayCount() const;
    BayStatus Status(std::size_t bay) const;
    // The bay's log so far (the lines given to BayLog), for "show log".
    std::vector<std::string> BayLogLines(std::size_t bay) const;

    // How a bay's run went, for an end table: Ok when every panel ended Ok,
    // Failed when any failed, Differs when every panel finished and one
    // differs, otherwise Cancelled (also a bay stopped before its first
    // panel).
    BayOutcome Outcome(std::size_t bay) const;
    // Why the station stopped on its own (the production record could not
    // be written), in the user's language; empty when it did not.
    std::string StoppedBecause() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnwick::station
