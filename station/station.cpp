#include "station/station.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/error_codes.h"
#include "app/error_state.h"
#include "app/message_format.h"
#include "app/settings.h"
#include "app/string_table.h"
#include "app/tarnwick_app.h"
#include "document/tarnwick_doc.h"
#include "link/bay.h"
#include "link/bootloader.h"
#include "link/clock.h"
#include "ports/choices.h"
#include "ports/log.h"
#include "ports/progress.h"
#include "ports/prompter.h"
#include "ports/status_dialog.h"
#include "station/production_record.h"
#include "transfer/identify.h"
#include "transfer/transfer_view.h"

namespace tarnwick::station {
namespace {

constexpr unsigned kTextPortTwice = 11402;      // "Der Port %s ist mehrfach angegeben"
constexpr unsigned kTextDocumentUnread = 11403; // "Das Dokument %s kann nicht gelesen werden"
constexpr unsigned kTextNoPorts = 11404;        // "Keine Ports angegeben"
constexpr unsigned kTextNoImages = 11405;       // "Das Dokument %s enthält keine Images"
constexpr unsigned kTextStopped = 11406;        // "Station angehalten: %s"

constexpr unsigned kTextPhaseFirst = 11410;   // one text per BayPhase, in its order
constexpr unsigned kTextResultFirst = 11420;  // one text per PanelResult, in its order
constexpr unsigned kTextDocumentChanged = 11425;
constexpr unsigned kTextPortBack = 11426;
constexpr unsigned kTextStillAnswers = 11427;

// The worker texts a bay's phase is told by.
constexpr unsigned kTextReadingInfo = 10056;
constexpr unsigned kTextErasing = 10058;
constexpr unsigned kTextTransferring = 10059;
constexpr unsigned kTextComparing = 10060;
constexpr unsigned kTextIdentifyCaption = 11120;
constexpr unsigned kTextNotSame = 11117;

// The port index that makes the link keep the name the bay gave its port.
constexpr std::uint16_t kNamedPort = 0xFFFF;

// How many lines of its log a bay keeps for "show log".
constexpr std::size_t kLogLinesKept = 5000;

// Continuous mode: how often a bay tries its vanished port again, how long a
// panel just done must stay silent before the next one may be started, how
// long one look for its bootloader lasts, and the pause between two looks
// at a panel that answered (its bootloader takes a new handshake only after
// a moment).
constexpr std::uint32_t kPortRetryMs = 1000;
constexpr std::uint64_t kSettleMs = 2000;
constexpr std::uint64_t kProbeMs = 500;
constexpr std::uint32_t kProbePauseMs = 500;
// The steps in which a bay's pauses look whether it has been stopped.
constexpr std::uint32_t kPauseStepMs = 250;

constexpr std::uint32_t kHandshakeRate = 9600;

std::string WithoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// COM1 … COM4 in any case become the port's own name; anything else (a
// device path, a URL) is the name as typed.
std::string PortName(const std::string& typed) {
    if (typed.size() == 4 && (typed[0] == 'c' || typed[0] == 'C') &&
        (typed[1] == 'o' || typed[1] == 'O') && (typed[2] == 'm' || typed[2] == 'M') &&
        typed[3] >= '1' && typed[3] <= '4')
        return std::string("COM") + typed[3];
    return typed;
}

// The device a port name leads to: COM1 … COM4 through the settings, a
// link (a /dev/serial/by-id name) to what it points at; a URL as it is.
std::string DeviceOf(const std::string& typed) {
    const std::string name = PortName(typed);
    std::string path = name.size() == 4 && name.compare(0, 3, "COM") == 0 ? PortDevicePath(name[3] - '1') : name;
    if (path.empty() || path[0] != '/') return path;
    std::error_code ec;
    const auto real = std::filesystem::canonical(path, ec);
    return ec ? path : real.string();
}

// A look for a bootloader that ends at a time of the clock, or when the bay
// is stopped.
class ProbeProgress : public SilentProgress {
public:
    ProbeProgress(Clock& clock, std::uint64_t until, std::function<bool()> stopped)
        : clock_(clock), until_(until), stopped_(std::move(stopped)) {}
    bool IsCancelled() const override { return clock_.Milliseconds() >= until_ || stopped_(); }

private:
    Clock& clock_;
    std::uint64_t until_;
    std::function<bool()> stopped_;
};

// What a document file looked like on disk, to notice a change.
struct FileStamp {
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
    struct stat st{};
    FileStamp stamp;
    if (::stat(path.c_str(), &st) != 0) return stamp;
    stamp.valid = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return stamp;
}

bool ReadWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

const char* CommandWord(StationCommand command) {
    switch (command) {
    case StationCommand::Download: return "download";
    case StationCommand::Verify: return "verify";
    case StationCommand::Identify: return "identify";
    }
    return "";
}

// A station asks nobody: choices come from the job, or there are none.
class StationChoices : public Choices {
public:
    std::optional<InterfaceChoice> ChooseInterface(const InterfaceChoice&, bool) override { return {}; }
    std::optional<std::uint32_t> ChooseComponents(std::uint32_t, std::uint32_t) override { return {}; }
    std::optional<std::size_t> ChooseVariant(const std::vector<VariantEntry>&) override { return {}; }
};

}  // namespace

std::string PhaseText(BayPhase phase) { return Text(kTextPhaseFirst + static_cast<unsigned>(phase)); }

bool NamedTwice(const std::vector<std::string>& ports, std::string& which) {
    for (std::size_t i = 0; i < ports.size(); ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            if (PortName(ports[i]) == PortName(ports[k]) || DeviceOf(ports[i]) == DeviceOf(ports[k])) {
                which = ports[i];
                return true;
            }
        }
    }
    return false;
}

std::string ResultText(PanelResult result) { return Text(kTextResultFirst + static_cast<unsigned>(result)); }

// ---------------------------------------------------------------------------
// One bay of the station: its link state, what a front end sees of it, and
// the thread that works on it.
struct BayRun {
    BayRun(std::string typed, Clock& clock) : port(std::move(typed)), bay(clock) {}

    const std::string port;
    Bay bay;

    mutable std::mutex mutex;  // guards everything below
    BayStatus status;
    std::deque<std::string> log;
    StatusDialog* dialog = nullptr;  // the running step's dialog
    bool stopRequested = false;      // no new panel
    bool cancelRequested = false;    // the running panel is cancelled
    bool bootAnswered = false;       // this panel has passed its boot wait
    std::string firstMessage;        // the first message box of the running panel
    std::string caption;
    std::chrono::steady_clock::time_point stepStart{};
    std::uint64_t stepStartDone = 0;
    bool stepTimed = false;

    std::thread thread;
    std::mutex notifyMutex;  // keeps one bay's notifications in order
};

// How a bay's pass ended.
enum class PassEnd {
    Panel,      // a panel answered the handshake: counted (and recorded)
    NotAPanel,  // continuous: the port failed before any panel answered
    Stopped,    // stopped or cancelled while it waited for a panel
    Unusable,   // nothing to start over with (the document holds no images)
};

struct StationState {
    StationState(CTarnwickApp& a, StationJob j, StationObserver& o)
        : app(a), job(std::move(j)), observer(o), clock(job.clock != nullptr ? *job.clock : SystemClock()) {}
    ~StationState() {
        if (!imageFolder.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(imageFolder, ec);
        }
    }

    CTarnwickApp& app;
    const StationJob job;
    StationObserver& observer;
    Clock& clock;
    std::vector<std::unique_ptr<BayRun>> bays;
    ProductionRecord record;
    bool prepared = false;
    std::mutex stationMutex;  // guards stationMessage, prepared
    std::string stationMessage;
    std::atomic<bool> recordFailed{false};
    std::mutex runMutex;  // guards starting and joining bay threads
    std::condition_variable anyEnded;

    // The image of the run: read once by Prepare into a private copy that
    // every panel is sent from, whatever happens to the file meanwhile.
    std::string imageFolder;
    std::string imagePath;
    std::string imageSha256;
    std::string documentAbsolute;
    FileStamp documentStamp;
    std::atomic<bool> documentChangeTold{false};
    std::string stationName = StationName();

    // Tells the observer the bay's current state. Several threads may call
    // it for one bay; the notify lock keeps the last call the newest state.
    void Notify(std::size_t i) {
        BayRun& b = *bays[i];
        std::lock_guard order(b.notifyMutex);
        BayStatus copy;
        {
            std::lock_guard lock(b.mutex);
            copy = b.status;
        }
        observer.BayChanged(i, copy);
    }

    void AddLog(std::size_t i, const std::string& text, std::uint32_t colour, unsigned effects) {
        BayRun& b = *bays[i];
        {
            std::lock_guard lock(b.mutex);
            b.log.push_back(text);
            if (b.log.size() > kLogLinesKept) b.log.pop_front();
        }
        observer.BayLog(i, text, colour, effects);
    }

    template <typename Change>
    void Update(std::size_t i, Change&& change) {
        {
            std::lock_guard lock(bays[i]->mutex);
            change(*bays[i]);
        }
        Notify(i);
    }

    bool StopRequested(std::size_t i) {
        std::lock_guard lock(bays[i]->mutex);
        return bays[i]->stopRequested || recordFailed.load();
    }
    void ShowPhase(std::size_t i, BayPhase phase, const std::string& reason = {}) {
        Update(i, [&](BayRun& b) {
            b.status.phase = phase;
            b.status.stateText = PhaseText(phase);
            b.status.waitReason = reason;
            b.status.percent = -1;
            b.status.bytesPerSecond = 0;
            b.status.secondsLeft = -1;
        });
    }
    // Lets ms pass on the bay's clock; false as soon as the bay is stopped.
    bool Pause(std::size_t i, std::uint32_t ms) {
        for (std::uint32_t done = 0; done < ms; done += kPauseStepMs) {
            if (StopRequested(i)) return false;
            bays[i]->bay.Port().GetClock().Sleep(std::min(kPauseStepMs, ms - done));
        }
        return !StopRequested(i);
    }

    void RunBay(std::size_t i);
    PassEnd RunPanel(std::size_t i, CTarnwickApp& bayApp, Log& log, Prompter& prompter,
                     StatusDialogHost& host);
    // Continuous mode: until the bay's port opens (true), or the bay is stopped.
    bool WaitForPort(std::size_t i);
    // Continuous mode: until the panel just done has gone (its port went away,
    // or its bootloader stayed silent for the settle time); false when stopped.
    bool WaitUntilPanelGone(std::size_t i);
    // Whether the bay's port opens now; why not in reason.
    bool PortOpens(std::size_t i, std::string& reason);
    void NoteDocumentChange(std::size_t i);
    void RecordPanel(std::size_t i, const PanelRecord& panel);
    void RecordFailed(std::size_t i, const std::string& problem);
    void StopBay(std::size_t i, bool cancelRunning);
};

struct Station::Impl : StationState {
    using StationState::StationState;
};

namespace {

// The bay's log: kept for "show log" and handed to the observer. A document
// empties its log when it opens a file; a bay's log keeps its history.
class BayLog : public Log {
public:
    BayLog(StationState& station, std::size_t bay) : station_(station), bay_(bay) {}
    void AppendLog(const std::string& text, std::uint32_t colour, unsigned effects) override {
        station_.AddLog(bay_, text, colour, effects);
    }
    void SetLogFormat(std::uint32_t, unsigned) override {}
    void ClearLog() override {}

private:
    StationState& station_;
    std::size_t bay_;
};

// A message box of a bay is no question to anybody: its text becomes the
// bay's message (the first one of a panel counts) and the answer is the
// one that changes nothing.
class BayPrompter : public Prompter {
public:
    BayPrompter(StationState& station, std::size_t bay) : station_(station), bay_(bay) {}
    MessageAnswer MessageBox(const std::string& text, MessageIcon, MessageButtons buttons) override {
        BayRun& b = *station_.bays[bay_];
        {
            std::lock_guard lock(b.mutex);
            if (b.firstMessage.empty()) b.firstMessage = WithoutLineEnd(text);
        }
        switch (buttons) {
        case MessageButtons::YesNoCancel: return MessageAnswer::Cancel;
        case MessageButtons::YesNo: return MessageAnswer::No;
        default: return MessageAnswer::Ok;
        }
    }
    std::optional<std::string> OpenFileDialog(const FileDialogRequest&) override { return {}; }
    std::optional<std::string> SaveFileDialog(const FileDialogRequest&) override { return {}; }
    std::optional<FontChoice> ChooseFont(const FontChoice&, int, int) override { return {}; }

private:
    StationState& station_;
    std::size_t bay_;
};

// The status dialog of one step of a bay: no window, its texts and progress
// become the bay's phase, percentage, rate and time left.
class BayDialog : public StatusDialog {
public:
    BayDialog(StationState& station, std::size_t bay) : station_(station), bay_(bay) {}

    bool RunModal() override {
        BayRun& b = *station_.bays[bay_];
        {
            std::lock_guard lock(b.mutex);
            b.dialog = this;
            // A stopped bay never starts waiting for a new panel.
            if (b.cancelRequested || (b.stopRequested && !b.bootAnswered)) RequestCancel();
        }
        MarkReady();
        WaitForClose();
        std::lock_guard lock(b.mutex);
        b.dialog = nullptr;
        return true;
    }

protected:
    void OnCaption(const std::string& caption) override {
        station_.Update(bay_, [&](BayRun& b) { b.caption = caption; });
    }
    void OnTextEmphasis(bool bold) override {
        if (bold) SetPhase(BayPhase::WaitingForBoot);
    }
    void OnText(const std::string& text) override {
        if (text == Text(kTextReadingInfo)) {
            std::string caption;
            {
                std::lock_guard lock(station_.bays[bay_]->mutex);
                caption = station_.bays[bay_]->caption;
            }
            SetPhase(caption == Text(kTextIdentifyCaption) ? BayPhase::Reading : BayPhase::Connecting);
        } else if (text == Text(kTextErasing)) {
            SetPhase(BayPhase::Erasing);
        } else if (text == Text(kTextTransferring)) {
            SetPhase(BayPhase::Writing);
        } else if (text == Text(kTextComparing)) {
            SetPhase(BayPhase::Checking);
        }
    }
    void OnBarVisible(bool visible) override {
        if (!visible) station_.Update(bay_, [](BayRun& b) { b.status.percent = -1; });
    }
    void OnPercent(std::uint32_t percent, std::uint64_t done, std::uint32_t total) override {
        const auto now = std::chrono::steady_clock::now();
        station_.Update(bay_, [&](BayRun& b) {
            b.status.percent = static_cast<int>(std::min<std::uint32_t>(percent, 100));
            if (!b.stepTimed) {
                b.stepTimed = true;
                b.stepStart = now;
                b.stepStartDone = done;
                return;
            }
            const double seconds = std::chrono::duration<double>(now - b.stepStart).count();
            if (seconds <= 0.2 || done <= b.stepStartDone) return;
            const double rate = static_cast<double>(done - b.stepStartDone) / seconds;
            b.status.bytesPerSecond = static_cast<std::uint64_t>(rate);
            b.status.secondsLeft =
                done >= total ? 0 : static_cast<int>(static_cast<double>(total - done) / rate + 0.5);
        });
    }
    void OnTimeLeft(const std::string& text, std::uint32_t seconds) override {
        station_.Update(bay_, [&](BayRun& b) {
            if (b.status.phase == BayPhase::WaitingForBoot)
                b.status.secondsLeft = text.empty() ? -1 : static_cast<int>(seconds);
        });
    }

private:
    void SetPhase(BayPhase phase) {
        // Past the connection the panel has described itself (this runs on
        // a thread of the bay, which alone touches its panel information).
        const DeviceInfo& info = station_.bays[bay_]->bay.Info();
        const std::string type = phase != BayPhase::WaitingForBoot && phase != BayPhase::Connecting &&
                                         info.flashSize != 0
                                     ? PanelTypeName(info.hardwareType)
                                     : std::string{};
        station_.Update(bay_, [phase, &type](BayRun& b) {
            if (!type.empty()) b.status.panelType = type;
            if (b.status.phase == phase) return;
            if (b.status.phase == BayPhase::WaitingForBoot && phase != BayPhase::WaitingForBoot)
                b.bootAnswered = true;
            b.status.phase = phase;
            b.status.stateText = PhaseText(phase);
            b.status.percent = -1;
            b.status.bytesPerSecond = 0;
            b.status.secondsLeft = -1;
            b.stepTimed = false;
        });
    }

    StationState& station_;
    std::size_t bay_;
};

class BayHost : public StatusDialogHost {
public:
    BayHost(StationState& station, std::size_t bay) : station_(station), bay_(bay) {}
    std::unique_ptr<StatusDialog> CreateStatusDialog() override {
        return std::make_unique<BayDialog>(station_, bay_);
    }

private:
    StationState& station_;
    std::size_t bay_;
};

// A copy of what a transfer reads of the application, so that no bay reads
// (or changes) another's: the interface values, the batch state, the INI.
void CopyForBay(const CTarnwickApp& app, const StationJob& job, const std::string& image, CTarnwickApp& bayApp) {
    bayApp.Transfer() = app.Transfer();
    bayApp.port = kNamedPort;
    bayApp.impexMode = app.impexMode;
    bayApp.iniPath = app.iniPath;
    bayApp.languageLibrary = app.languageLibrary;
    bayApp.batchFile = image;
    bayApp.batchComponents = job.components;
    switch (job.command) {
    case StationCommand::Download: bayApp.batchCommand = kCommandDownload; break;
    case StationCommand::Verify: bayApp.batchCommand = kCommandVerify; break;
    case StationCommand::Identify: bayApp.batchCommand = kCommandIdentify; break;
    }
}

}  // namespace

void StationState::RunBay(std::size_t i) {
    BayRun& b = *bays[i];
    BayBinding binding(b.bay);
    b.bay.Port().SetPortName(PortName(b.port));
    // The next panel comes when the operator has swapped it: no limit then.
    b.bay.Link().SetBootWaitLimited(!job.continuous);

    CTarnwickApp bayApp;
    CopyForBay(app, job, imagePath, bayApp);
    BayLog log(*this, i);
    BayPrompter prompter(*this, i);
    BayHost host(*this, i);

    for (;;) {
        if (StopRequested(i)) break;
        // A bay of a continuous run outlives its port: a cable jiggle, a hub
        // reset or a device server restarted is waited out.
        if (job.continuous && !WaitForPort(i)) break;
        const PassEnd end = RunPanel(i, bayApp, log, prompter, host);
        if (!job.continuous || end == PassEnd::Stopped || end == PassEnd::Unusable) break;
        // Never the same panel twice: the next one starts only once this one
        // has been seen to go.
        if (end == PassEnd::Panel && !WaitUntilPanelGone(i)) break;
    }
    {
        // Under the run lock: Wait may join this thread as soon as it sees
        // the bay not running, and after this block it needs no lock again.
        std::lock_guard run(runMutex);
        std::lock_guard lock(b.mutex);
        b.status.running = false;
        // A bar full after an Ok panel stays full.
        if (b.status.phase != BayPhase::Finished || b.status.lastResult != PanelResult::Ok) b.status.percent = -1;
        b.status.bytesPerSecond = 0;
        b.status.secondsLeft = -1;
        b.status.waitReason.clear();
        if (b.status.phase != BayPhase::Finished) {
            b.status.phase = BayPhase::Idle;
            b.status.stateText = PhaseText(BayPhase::Idle);
        }
    }
    Notify(i);
    anyEnded.notify_all();
}

bool StationState::PortOpens(std::size_t i, std::string& reason) {
    Bay& bay = bays[i]->bay;
    ClearErrors();
    const bool opens = bay.Link().OpenLink(kNamedPort, kHandshakeRate) == 0;
    if (opens) {
        bay.Link().CloseLink();
    } else {
        reason = WithoutLineEnd(bay.Port().TakeProblem());
        if (reason.empty()) reason = WithoutLineEnd(FormatError(LastShownError(), ErrorSourceText()));
    }
    ClearErrors();
    return opens;
}

bool StationState::WaitForPort(std::size_t i) {
    std::string told;
    for (;;) {
        if (StopRequested(i)) return false;
        std::string reason;
        if (PortOpens(i, reason)) {
            if (!told.empty()) {
                AddLog(i, Text(kTextPortBack) + "\r\n", kLogBlack, kLogNormal);
                ShowPhase(i, BayPhase::Idle);
            }
            return true;
        }
        // One line when the wait begins (and when its reason changes), not
        // one a second.
        if (reason != told) {
            AddLog(i, reason + "\r\n", kLogBlack, kLogNormal);
            told = reason;
            ShowPhase(i, BayPhase::WaitingForPort, reason);
        }
        if (!Pause(i, kPortRetryMs)) return false;
    }
}

bool StationState::WaitUntilPanelGone(std::size_t i) {
    Bay& bay = bays[i]->bay;
    Clock& clock = bay.Port().GetClock();
    std::uint64_t lastAnswer = clock.Milliseconds();
    bool told = false;
    for (;;) {
        if (StopRequested(i)) return false;
        ClearErrors();
        if (bay.Link().OpenLink(kNamedPort, kHandshakeRate) != 0) {
            // Gone with its port (pulled with the adapter, or the device
            // server went away): the wait for the port follows.
            bay.Port().TakeProblem();
            ClearErrors();
            return true;
        }
        ProbeProgress probe(clock, clock.Milliseconds() + kProbeMs, [this, i] { return StopRequested(i); });
        const int answer = bay.Link().WaitForBoot(&probe);
        bay.Link().CloseLink();
        bay.Port().TakeProblem();
        ClearErrors();
        if (answer == kBootSendFailed) return true;  // the line went away under it
        if (answer == kBootAnswered) {
            lastAnswer = clock.Milliseconds();
            if (!told) {
                told = true;
                AddLog(i, Text(kTextStillAnswers) + "\r\n", kLogRed, kLogBold);
                ShowPhase(i, BayPhase::RemovePanel);
            }
            if (!Pause(i, kProbePauseMs)) return false;
            continue;
        }
        if (StopRequested(i)) return false;
        if (clock.Milliseconds() - lastAnswer >= kSettleMs) return true;
    }
}

void StationState::NoteDocumentChange(std::size_t i) {
    if (documentChangeTold.load() || StampOf(documentAbsolute) == documentStamp) return;
    if (documentChangeTold.exchange(true)) return;
    AddLog(i, FormatText(Text(kTextDocumentChanged), {documentAbsolute}) + "\r\n", kLogRed, kLogBold);
}

PassEnd StationState::RunPanel(std::size_t i, CTarnwickApp& bayApp, Log& log, Prompter& prompter,
                               StatusDialogHost& host) {
    BayRun& b = *bays[i];
    ClearErrors();
    b.bay.Info().Reset();
    b.bay.shownBootloaderDate = kNoDate;
    b.bay.lastPortProblem.clear();
    Update(i, [](BayRun& run) {
        run.bootAnswered = false;
        run.firstMessage.clear();
        run.caption.clear();
        run.status.panelType.clear();
        run.status.waitReason.clear();
        run.status.phase = BayPhase::Idle;
        run.status.stateText = PhaseText(BayPhase::Idle);
    });

    PanelRecord panel;
    panel.station = stationName;
    panel.port = b.port;
    panel.device = b.bay.Port().DevicePath();
    panel.command = CommandWord(job.command);
    if (job.command != StationCommand::Identify) {
        NoteDocumentChange(i);
        panel.document = documentAbsolute;
        panel.documentSha256 = imageSha256;
        panel.components = job.components;
    }
    const std::uint64_t bytesBefore = b.bay.Port().BytesWritten();
    panel.start = std::chrono::system_clock::now();

    // The line written ahead, before the panel's first erase or write.
    bool begun = false;
    bool begunRefused = false;
    b.bay.beforeFirstChange = [&]() -> std::string {
        if (!record.IsOpen()) return {};
        TakePanelFrom(b.bay, bytesBefore, panel);
        panel.attempt = record.NewAttempt();
        std::string problem;
        if (record.Append(panel, RecordLineKind::Begun, problem)) {
            begun = true;
            return {};
        }
        begunRefused = true;
        RecordFailed(i, problem);
        return problem;
    };

    CTarnwickDoc document(log, prompter);
    document.OnNewDocument();
    StationChoices choices;
    TransferView view(TransferContext{bayApp, document, choices, host});
    PanelResult result = PanelResult::Failed;
    std::string message;
    bool started = true;
    switch (job.command) {
    case StationCommand::Download:
        switch (view.OnTransfer()) {
        case TransferOutcome::Done: result = PanelResult::Ok; break;
        case TransferOutcome::Failed: break;
        case TransferOutcome::NotStarted: started = false; break;
        }
        break;
    case StationCommand::Verify:
        switch (view.OnVerify()) {
        case VerifyOutcome::Same: result = PanelResult::Ok; break;
        case VerifyOutcome::Differs:
            result = PanelResult::Differs;
            message = WithoutLineEnd(Text(kTextNotSame));
            break;
        case VerifyOutcome::Failed: break;
        case VerifyOutcome::NotStarted: started = false; break;
        }
        break;
    case StationCommand::Identify:
        if (view.OnIdentify() == TransferOutcome::Done) result = PanelResult::Ok;
        break;
    }
    b.bay.beforeFirstChange = nullptr;
    panel.end = std::chrono::system_clock::now();
    if (job.command == StationCommand::Verify) panel.method = CompareMethodWord(view.LastVerifyMethod());

    const ErrorEntry shown = LastShownError();
    bool stopRequested = false;
    bool bootAnswered = false;
    {
        std::lock_guard lock(b.mutex);
        stopRequested = b.stopRequested || b.cancelRequested;
        bootAnswered = b.bootAnswered;
        if (message.empty()) message = b.firstMessage;
    }
    const bool failed = result != PanelResult::Ok && result != PanelResult::Differs;
    if (failed && (shown.code & 0xFF) == kErrorCancelled) result = PanelResult::Cancelled;
    if (!started && message.empty()) message = FormatText(Text(kTextNoImages), {job.documentPath});
    // A port that could not be opened: its own reason (host not found,
    // refused, held by another program) says more than the protocol's words.
    if (failed && !bootAnswered && !b.bay.lastPortProblem.empty())
        message += (message.empty() ? "" : ": ") + b.bay.lastPortProblem;

    // Stopped while it waited for a panel: no panel was touched.
    if (failed && stopRequested && !bootAnswered) return PassEnd::Stopped;
    // A port that failed before any panel answered is no panel: a
    // continuous bay waits for its port again, counting and recording
    // nothing.
    if (failed && started && !bootAnswered && job.continuous) return PassEnd::NotAPanel;

    panel.result = result;
    if (result != PanelResult::Ok) {
        panel.errorFunction = shown.function;
        panel.errorCode = shown.code;
        panel.errorText = message;
    }
    const std::string attempt = panel.attempt;
    TakePanelFrom(b.bay, bytesBefore, panel);
    if (!begunRefused) {
        if (!begun && record.IsOpen()) panel.attempt = record.NewAttempt();
        else panel.attempt = attempt;
        RecordPanel(i, panel);
    }

    Update(i, [&](BayRun& run) {
        run.status.phase = BayPhase::Finished;
        run.status.percent = result == PanelResult::Ok ? 100 : -1;
        run.status.bytesPerSecond = 0;
        run.status.secondsLeft = -1;
        run.status.lastResult = result;
        run.status.lastPanelType = panel.panelType;
        run.status.lastMessage = result == PanelResult::Ok ? std::string{} : message;
        switch (result) {
        case PanelResult::Ok: ++run.status.panelsOk; break;
        case PanelResult::Cancelled: ++run.status.panelsCancelled; break;
        case PanelResult::Differs: ++run.status.panelsDiffers; break;
        default: ++run.status.panelsFailed; break;
        }
        run.status.stateText = ResultText(result);
        if (!run.status.lastMessage.empty()) run.status.stateText += ": " + run.status.lastMessage;
    });
    if (!started) return PassEnd::Unusable;
    // A single pass whose panel never answered has nothing to start over with.
    return bootAnswered ? PassEnd::Panel : PassEnd::Unusable;
}

void StationState::RecordPanel(std::size_t i, const PanelRecord& panel) {
    if (!record.IsOpen()) return;
    std::string problem;
    if (record.Append(panel, problem)) return;
    RecordFailed(i, problem);
}

void StationState::RecordFailed(std::size_t i, const std::string& problem) {
    // Never a panel that leaves no record: the station stops before the
    // next one starts, on every bay.
    {
        std::lock_guard lock(stationMutex);
        if (stationMessage.empty()) stationMessage = problem;
    }
    recordFailed.store(true);
    AddLog(i, problem + "\r\n", kLogRed, kLogBold);
    for (std::size_t k = 0; k < bays.size(); ++k) StopBay(k, false);
}

void StationState::StopBay(std::size_t i, bool cancelRunning) {
    BayRun& b = *bays[i];
    std::lock_guard lock(b.mutex);
    if (!b.status.running) return;
    b.stopRequested = true;
    if (cancelRunning) b.cancelRequested = true;
    if (b.dialog == nullptr) return;
    // Until its panel has answered the boot wait a bay has touched no panel:
    // it stops waiting.
    if (cancelRunning || !b.bootAnswered) b.dialog->RequestCancel();
}

// ---------------------------------------------------------------------------

Station::Station(CTarnwickApp& app, StationJob job, std::vector<std::string> ports,
                 StationObserver& observer)
    : impl_(std::make_unique<Impl>(app, std::move(job), observer)) {
    for (auto& port : ports) {
        impl_->bays.push_back(std::make_unique<BayRun>(port, impl_->clock));
        BayRun& b = *impl_->bays.back();
        b.status.port = port;
        b.status.stateText = PhaseText(BayPhase::Idle);
    }
}

Station::~Station() {
    StopAll(true);
    Wait();
    std::lock_guard lock(impl_->runMutex);
    for (auto& b : impl_->bays)
        if (b->thread.joinable()) b->thread.join();
}

bool Station::Prepare(std::string& message) {
    Impl& s = *impl_;
    std::lock_guard lock(s.stationMutex);
    if (s.bays.empty()) {
        message = Text(kTextNoPorts);
        return false;
    }
    std::vector<std::string> ports;
    for (const auto& b : s.bays) ports.push_back(b->port);
    std::string twice;
    if (NamedTwice(ports, twice)) {
        message = FormatText(Text(kTextPortTwice), {twice});
        return false;
    }
    if (s.job.command != StationCommand::Identify && s.imagePath.empty()) {
        // The image of the whole run, read once: a file changed on disk
        // meanwhile does not reach the panels of this run.
        std::string bytes;
        const FileStamp stamp = StampOf(s.job.documentPath);
        if (!ReadWhole(s.job.documentPath, bytes)) {
            message = FormatText(Text(kTextDocumentUnread), {s.job.documentPath});
            return false;
        }
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(s.job.documentPath, ec);
        s.documentAbsolute = ec ? s.job.documentPath : absolute.lexically_normal().string();
        s.documentStamp = stamp;
        s.imageSha256 = Sha256(bytes);
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarnwick-station-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            message = FormatText(Text(kTextDocumentUnread), {s.job.documentPath});
            return false;
        }
        s.imageFolder = folder;
        const std::string image = folder + "/" + std::filesystem::path(s.job.documentPath).filename().string();
        std::ofstream out(image, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            message = FormatText(Text(kTextDocumentUnread), {s.job.documentPath});
            return false;
        }
        s.imagePath = image;
    }
    if (!s.job.recordPath.empty() && !s.record.IsOpen() && !s.record.Open(s.job.recordPath, message))
        return false;
    s.prepared = true;
    return true;
}

void Station::StartAll() {
    for (std::size_t i = 0; i < impl_->bays.size(); ++i) StartBay(i);
}

void Station::StartBay(std::size_t bay) {
    Impl& s = *impl_;
    if (bay >= s.bays.size()) return;
    {
        std::lock_guard lock(s.stationMutex);
        if (!s.prepared || s.recordFailed.load()) return;
    }
    BayRun& b = *s.bays[bay];
    {
        std::lock_guard run(s.runMutex);
        {
            std::lock_guard lock(b.mutex);
            if (b.status.running) return;
        }
        if (b.thread.joinable()) b.thread.join();
        {
            std::lock_guard lock(b.mutex);
            b.stopRequested = false;
            b.cancelRequested = false;
            b.status.running = true;
        }
        b.thread = std::thread([&s, bay] { s.RunBay(bay); });
    }
    s.Notify(bay);
}

void Station::StopAll(bool cancelRunning) {
    for (std::size_t i = 0; i < impl_->bays.size(); ++i) impl_->StopBay(i, cancelRunning);
}

void Station::StopBay(std::size_t bay, bool cancelRunning) {
    if (bay < impl_->bays.size()) impl_->StopBay(bay, cancelRunning);
}

void Station::Wait() {
    Impl& s = *impl_;
    std::unique_lock lock(s.runMutex);
    s.anyEnded.wait(lock, [&s] {
        return std::none_of(s.bays.begin(), s.bays.end(), [](const auto& b) {
            std::lock_guard bayLock(b->mutex);
            return b->status.running;
        });
    });
    for (auto& b : s.bays)
        if (b->thread.joinable()) b->thread.join();
}

std::size_t Station::BayCount() const { return impl_->bays.size(); }

BayStatus Station::Status(std::size_t bay) const {
    if (bay >= impl_->bays.size()) return {};
    std::lock_guard lock(impl_->bays[bay]->mutex);
    return impl_->bays[bay]->status;
}

std::vector<std::string> Station::BayLogLines(std::size_t bay) const {
    if (bay >= impl_->bays.size()) return {};
    std::lock_guard lock(impl_->bays[bay]->mutex);
    return {impl_->bays[bay]->log.begin(), impl_->bays[bay]->log.end()};
}

BayOutcome Station::Outcome(std::size_t bay) const {
    if (bay >= impl_->bays.size()) return {};
    const BayRun& b = *impl_->bays[bay];
    std::lock_guard lock(b.mutex);
    BayOutcome outcome;
    outcome.panelsOk = b.status.panelsOk;
    outcome.panelsCancelled = b.status.panelsCancelled;
    outcome.panelsFailed = b.status.panelsFailed;
    outcome.panelsDiffers = b.status.panelsDiffers;
    if (outcome.panelsFailed > 0) {
        outcome.result = PanelResult::Failed;
    } else if (outcome.panelsCancelled > 0 || outcome.panelsOk + outcome.panelsDiffers == 0) {
        outcome.result = PanelResult::Cancelled;
    } else if (outcome.panelsDiffers > 0) {
        outcome.result = PanelResult::Differs;
    } else {
        outcome.result = PanelResult::Ok;
    }
    return outcome;
}

std::string Station::StoppedBecause() const {
    std::lock_guard lock(impl_->stationMutex);
    return impl_->stationMessage.empty() ? std::string{}
                                         : FormatText(Text(kTextStopped), {impl_->stationMessage});
}

}  // namespace tarnwick::station
