// The station in one process: several bays side by side against simulated
// panels, each with its own port, link, panel information and failure
// record; a fault on one bay stays on that bay.
#include <functional>
#include <map>
#include <mutex>

#include "app/tarnwick_app.h"
#include "station/production_record.h"
#include "station/station.h"
#include "e2e/ser2net_process.h"
#include "link/skipping_clock.h"
#include "station_fixture.h"

namespace tarnwick::testing {
namespace {

using station::BayPhase;
using station::BayStatus;
using station::PanelResult;
using station::Station;
using station::StationCommand;
using station::StationJob;

// Keeps what the bays reported; may act on a change (from the bay's thread).
class Recorder : public station::StationObserver {
public:
    void BayChanged(std::size_t bay, const BayStatus& status) override {
        std::function<void(std::size_t, const BayStatus&)> act;
        {
            std::lock_guard lock(mutex_);
            if (status.phase == BayPhase::WaitingForBoot) waitedWithLimit_ |= status.secondsLeft > 0;
            if (status.phase == BayPhase::Writing && status.percent > 0) sawProgress_ = true;
            act = onChange;
        }
        if (act) act(bay, status);
    }
    void BayLog(std::size_t, const std::string&, std::uint32_t, unsigned) override {}

    bool WaitedWithLimit() {
        std::lock_guard lock(mutex_);
        return waitedWithLimit_;
    }
    bool SawProgress() {
        std::lock_guard lock(mutex_);
        return sawProgress_;
    }

    std::function<void(std::size_t, const BayStatus&)> onChange;

private:
    std::mutex mutex_;
    bool waitedWithLimit_ = false;
    bool sawProgress_ = false;
};

std::vector<JsonValue> RecordLines(const std::string& path) {
    std::vector<JsonValue> values;
    for (const std::string& line : Lines(ReadText(path))) {
        auto value = JsonReader::Parse(line);
        EXPECT_TRUE(value.has_value()) << line;
        if (value) values.push_back(*value);
    }
    return values;
}

// The final lines of a record; every begun line must be followed by the final
// line of its attempt (the panel ended and the program did not die).
std::vector<JsonValue> FinalLines(const std::string& path) {
    std::vector<JsonValue> finals;
    std::map<std::string, int> begun;
    for (const JsonValue& line : RecordLines(path)) {
        const std::string attempt = line["attempt"].text;
        EXPECT_FALSE(attempt.empty());
        if (line["result"].text == "begun") {
            EXPECT_EQ(begun[attempt]++, 0) << "attempt " << attempt << " begun twice";
            continue;
        }
        finals.push_back(line);
        for (const auto& other : finals) {
            if (&other != &finals.back()) {
                EXPECT_NE(other["attempt"].text, attempt);
            }
        }
        if (line["command"].text == "download" && line["error_code"].number == 0) {
            EXPECT_EQ(begun[attempt], 1) << "a written panel without its begun line";
        }
        begun.erase(attempt);
    }
    for (const auto& [attempt, count] : begun)
        ADD_FAILURE() << "attempt " << attempt << " begun " << count << " times without a final line";
    return finals;
}

class StationTest : public StationFixture {
protected:
    void SetUp() override {
        StationFixture::SetUp();
        if (IsSkipped()) return;
        app.baudRate = 230400;
        app.impexMode = 1;
        document = Document("panel", "40000");
    }

    StationJob Job(StationCommand command = StationCommand::Download) {
        StationJob job;
        job.command = command;
        job.documentPath = command == StationCommand::Identify ? std::string{} : document;
        job.recordPath = dir.File("record.jsonl");
        return job;
    }

    // Waits (for real: the panels live in processes of their own) until
    // the first bay's status satisfies what; false after a minute.
    template <typename What>
    bool WaitFor(Station& st, What what, std::size_t bay = 0) {
        for (int i = 0; i < 6000; ++i) {
            if (what(st.Status(bay))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // A place for a panel on a stable name (a link, as /dev/serial/by-id
    // gives one): plugged in, pulled, swapped.
    class Slot {
    public:
        Slot(StationTest& test, std::string name) : test_(test), name_(test.dir.File(std::move(name))) {}
        const std::string& Name() const { return name_; }
        void PlugIn(const std::string& panel, std::vector<std::string> options = {}) {
            Panelsim& p = test_.Panel(panel, std::move(options));
            byName_[panel] = &p;
            current_ = &p;
            const std::string temp = name_ + ".new";
            fs::remove(temp);
            fs::create_symlink(p.Path(), temp);
            fs::rename(temp, name_);
        }
        // The name goes with the panel, as a /dev/serial/by-id link goes with
        // its adapter. A link left dangling would point at whatever pseudo-
        // terminal the system hands out next under that number, a panel of
        // another test running beside this one, say.
        void Pull() {
            std::error_code ec;
            fs::remove(name_, ec);
            if (current_ != nullptr) current_->Stop();
            current_ = nullptr;
        }
        // Another panel on the name without the name going away meanwhile
        // (the one before stays alive, just no longer on the line).
        void Swap(const std::string& panel, std::vector<std::string> options = {}) {
            PlugIn(panel, std::move(options));
        }
        Panelsim& Panel(const std::string& panel) { return *byName_.at(panel); }
        std::string Flash(const std::string& panel) { return test_.Flash(panel); }

    private:
        StationTest& test_;
        std::string name_;
        Panelsim* current_ = nullptr;
        std::map<std::string, Panelsim*> byName_;
    };

    CTarnwickApp app;
    std::string document;
    Recorder recorder;
    // Real time for the panels, but a wait that finds nothing lets its rest
    // pass at once: a port retry costs a grace, not a second. The sleep
    // grace stays above the boot handshake's own pause (two ticks), so that
    // a panel busy in another process still gets the time to answer it.
    SkippingClock clock{1500, 150};
};

struct FaultCase {
    const char* name;
    std::vector<std::string> options;
    const char* config;
    const char* message;
};

class StationFaultTest : public StationTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StationFaultTest, TheFaultStaysOnItsBay) {
    const std::string reference = OnePanelFlash(document);
    const std::vector<std::string> names = {"a", "b", "c"};
    std::vector<std::string> ports;
    for (const auto& name : names) {
        const bool faulty = name == "b";
        ports.push_back(Panel(name, faulty ? GetParam().options : std::vector<std::string>{},
                              faulty ? GetParam().config : "kv40.cfg")
                            .Path());
    }
    Station st(app, Job(), ports, recorder);
    std::string problem;
    ASSERT_TRUE(st.Prepare(problem)) << problem;
    st.StartAll();
    st.Wait();

    for (std::size_t i = 0; i < 3; ++i) {
        const BayStatus s = st.Status(i);
        EXPECT_FALSE(s.running);
        EXPECT_EQ(s.phase, BayPhase::Finished);
        if (i == 1) {
            EXPECT_EQ(s.lastResult, PanelResult::Failed);
            EXPECT_EQ(s.lastMessage, GetParam().message);
            EXPECT_EQ(st.Outcome(i).result, PanelResult::Failed);
        } else {
            EXPECT_EQ(s.lastResult, PanelResult::Ok) << s.lastMessage;
            EXPECT_EQ(s.lastPanelType, "KV40");
            EXPECT_EQ(st.Outcome(i).result, PanelResult::Ok);
        }
    }
    EXPECT_TRUE(recorder.WaitedWithLimit());  // a single pass keeps the five-minute limit
    EXPECT_TRUE(recorder.SawProgress());
    for (auto& panel : panels) panel->Stop();
    EXPECT_EQ(Flash("a"), reference);
    EXPECT_EQ(Flash("c"), reference);

    const auto lines = FinalLines(dir.File("record.jsonl"));
    ASSERT_EQ(lines.size(), 3u);
    std::string sha;
    ASSERT_TRUE(station::FileSha256(document, sha));
    for (const JsonValue& line : lines) {
        for (const char* key : {"attempt", "station", "start", "end", "port", "device", "panel_type",
                                "hardware_type", "bootloader_version", "flash_size", "document",
                                "document_sha256", "components", "components_mask", "result", "error_code",
                                "error_text", "seconds", "bytes_sent"})
            EXPECT_NE(line[key].kind, JsonValue::Kind::Null) << key;
        EXPECT_EQ(line["device"].text, line["port"].text);
        EXPECT_EQ(line["components_mask"].text, "0xFFFFFFFF");
        const bool faulty = line["port"].text == ports[1];
        EXPECT_EQ(line["result"].text, faulty ? "failed" : "ok");
        EXPECT_EQ(line["error_text"].text, faulty ? GetParam().message : "");
        EXPECT_EQ(line["document"].text, document);
        EXPECT_EQ(line["document_sha256"].text, sha);
        EXPECT_GT(line["bytes_sent"].number, 0);
        EXPECT_EQ(line["start"].text.size(), 24u);  // 2026-12-13T00:15:02.125Z
        EXPECT_EQ(line["end"].text.back(), 'Z');
        if (!faulty) {
            EXPECT_EQ(line["panel_type"].text, "KV40");
            EXPECT_EQ(line["hardware_type"].number, 0x40);
            EXPECT_EQ(line["bootloader_date"].text, "2004-03-15");
            EXPECT_EQ(line["error_code"].number, 0);
            EXPECT_GT(line["flash_size"].number, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StationFaultTest,
    ::testing::Values(
        FaultCase{"ErrorReply", {"--fault", "error@write:1"}, "kv40.cfg", "Zugriff auf eine im Gerät ungültige Adresse"},
        FaultCase{"AdapterPulledOut", {"--fault", "vanish@write:2"}, "kv40.cfg", "Fehler im Schnittstellentreiber"},
        FaultCase{"WrongPanelType", {}, "kv10.cfg", "Das angeschlossene Gerät paßt nicht zum Dokument"},
        FaultCase{"LineNoise", {"--fault", "corrupt@write:3"}, "kv40.cfg", "Protokollfehler"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationTest, ContinuousModeTakesOnePanelAfterTheOtherAndNeverTheSameTwice) {
    // The bay's port is a stable name (as /dev/serial/by-id gives) that the
    // test points at whichever panel is plugged in.
    Slot slot(*this, "slot");
    slot.PlugIn("a");
    StationJob job = Job();
    job.continuous = true;
    job.clock = &clock;
    Station st(app, job, {slot.Name()}, recorder);
    std::string problem;
    ASSERT_TRUE(st.Prepare(problem)) << problem;
    st.StartAll();
    // Panel a answers again after its download: the same panel, left alone.
    ASSERT_TRUE(WaitFor(st, [](const BayStatus& s) { return s.phase == BayPhase::RemovePanel; }));
    EXPECT_EQ(st.Status(0).panelsOk, 1u);
    slot.Pull();
    ASSERT_TRUE(WaitFor(st, [](const BayStatus& s) { return s.phase == BayPhase::WaitingForPort; }));
    EXPECT_FALSE(st.Status(0).waitReason.empty());
    slot.PlugIn("b");
    ASSERT_TRUE(WaitFor(st, [](const BayStatus& s) { return s.panelsOk == 2; }));
    st.StopAll(false);
    st.Wait();
    const BayStatus s = st.Status(0);
    EXPECT_EQ(s.panelsOk, 2u);
    EXPECT_EQ(s.panelsFailed, 0u);
    EXPECT_EQ(st.Outcome(0).result, PanelResult::Ok);
    EXPECT_FALSE(recorder.WaitedWithLimit());  // no five-minute limit between panels
    EXPECT_EQ(FinalLines(dir.File("record.jsonl")).size(), 2u);
    slot.Pull();
    EXPECT_EQ(slot.Flash("a"), slot.Flash("b"));
    EXPECT_EQ(slot.Panel("a").ReportNumber("erases"), slot.Panel("b").ReportNumber("erases"));
}

TEST_F(StationTest, APanelSilentForTheSettleTimeHasGoneAndTheNextIsAwaited) {
    Slot slot(*this, "slot");
    slot.PlugIn("a");
    StationJob job = Job();
    job.continuous = true;
    job.clock = &clock;
    Station st(app, job, {slot.Name()}, recorder);
    std::string problem;
    ASSERT_TRUE(st.Prepare(problem)) << problem;
    st.StartAll();
    ASSERT_TRUE(WaitFor(st, [](const BayStatus& s) { return s.panelsOk == 1; }));
    // Panel a is unplugged from a cable that stays on the PC: the line falls
    // silent (a panel that has not been booted yet lies at its end).
    slot.Swap("b", {"--boot-delay", "never"});
    ASSERT_TRUE(WaitFor(st, [](const BayStatus& s) { return s.phase == BayPhase::WaitingForBoot; }));
    st.StopAll(false);
    st.Wait();
    EXPECT_EQ(st.Status(0).panelsOk, 1u);
    EXPECT_EQ(st.Status(0).panelsFailed, 0u);
    EXPECT_EQ(FinalLines(dir.File("record.jsonl")).size(), 1u);
}

TEST_F(StationTest, AShiftOfPanelsSwappedPulledAndPutBackWithFaults) {
    // Two bays left running while panels come and go: some fail on the way
    // (an error reply, the adapter pulled out mid-write), some ports jiggle
    // while no panel has booted yet. Every real panel gets exactly one begun
    // and one final line, a jiggle none, and every good panel holds what a
    // one-panel download writes.
    const std::string small = Document("shift", "6000");
    StationJob job = Job();
    job.documentPath = small;
    job.continuous = true;
    job.clock = &clock;
    const std::string reference = OnePanelFlash(small);
    Slot slots[2] = {Slot(*this, "slot0"), Slot(*this, "slot1")};
    Station st(app, job, {slots[0].Name(), slots[1].Name()}, recorder);
    std::string problem;
    ASSERT_TRUE(st.Prepare(problem)) << problem;
    const auto total = [](const BayStatus& s) { return s.panelsOk + s.panelsFailed + s.panelsCancelled; };
    std::vector<std::string> good;
    unsigned expectedFailed = 0;
    constexpr unsigned kRounds = 11;
    for (unsigned round = 0; round < kRounds; ++round) {
        for (unsigned bay = 0; bay < 2; ++bay) {
            const std::string tag = std::to_string(bay) + "-" + std::to_string(round);
            if (round % 4 == 2) {
                // A jiggle: the port comes back with no panel booted, and goes again.
                slots[bay].PlugIn("jiggle" + tag, {"--boot-delay", "never"});
                if (round == 2 && bay == 1) st.StartAll();
                ASSERT_TRUE(WaitFor(st, [](const BayStatus& s) { return s.phase == BayPhase::WaitingForBoot; }, bay));
                slots[bay].Pull();
                ASSERT_TRUE(WaitFor(st, [](const BayStatus& s) { return s.phase == BayPhase::WaitingForPort; }, bay));
            }
            std::vector<std::string> faults;
            if (round % 5 == 1 && bay == 0) faults = {"--fault", "vanish@write:2"};
            if (round % 5 == 3 && bay == 1) faults = {"--fault", "error@write:1"};
            slots[bay].PlugIn("panel" + tag, faults);
            if (faults.empty()) good.push_back("panel" + tag);
            else ++expectedFailed;
        }
        if (round == 0) st.StartAll();
        for (unsigned bay = 0; bay < 2; ++bay) {
            ASSERT_TRUE(WaitFor(st, [&](const BayStatus& s) { return total(s) == round + 1; }, bay))
                << "bay " << bay << " round " << round << ": " << st.Status(bay).stateText;
            slots[bay].Pull();
        }
        // An operator's swap takes longer than a bay needs to see the panel
        // go with its port (a swap quicker than that looks like the same
        // panel: the bay would ask for it to be removed).
        for (unsigned bay = 0; bay < 2; ++bay)
            ASSERT_TRUE(WaitFor(st, [](const BayStatus& s) { return s.phase == BayPhase::WaitingForPort; }, bay))
                << "bay " << bay << " round " << round << ": " << st.Status(bay).stateText;
    }
    st.StopAll(false);
    st.Wait();
    unsigned ok = 0, failed = 0;
    for (unsigned bay = 0; bay < 2; ++bay) {
        ok += st.Status(bay).panelsOk;
        failed += st.Status(bay).panelsFailed;
    }
    EXPECT_EQ(ok, good.size());
    EXPECT_EQ(failed, expectedFailed);
    const auto finals = FinalLines(dir.File("record.jsonl"));
    EXPECT_EQ(finals.size(), 2 * kRounds);
    for (const JsonValue& line : finals) {
        EXPECT_EQ(line["panel_type"].text, "KV40") << line["error_text"].text << " " << line["start"].text;
        EXPECT_TRUE(line["port"].text == slots[0].Name() || line["port"].text == slots[1].Name());
    }
    for (const std::string& panel : good) EXPECT_TRUE(Flash(panel) == reference) << panel;
}

TEST_F(StationTest, ARemoteBayWaitsOutItsDeviceServerRestarting) {
    if (Ser2net::Program().empty()) GTEST_SKIP() << "ser2net is not installed (scripts/bootstrap)";
    Panelsim& a = Panel("a");
    Ser2net server;
    ASSERT_TRUE(server.Start(dir.File("a"), a.Path())) << ReadText(dir.File("a/ser2net.log"));
    const std::uint16_t port = server.Port();
    StationJob job = Job();
    job.continuous = true;
    job.clock = &clock;
    Station st(app, job, {server.Url()}, recorder);
    std::string problem;
    ASSERT_TRUE(st.Prepare(problem)) << problem;
    st.StartAll();
    ASSERT_TRUE(WaitFor(st, [](const BayStatus& s) { return s.panelsOk == 1; }));
    // The device server restarts (with the next panel behind it): refused
    // meanwhile, then back on its port.
    server.Stop();
    ASSERT_TRUE(WaitFor(st, [](const BayStatus& s) { return s.phase == BayPhase::WaitingForPort; }))
        << st.Status(0).stateText;
    EXPECT_NE(st.Status(0).waitReason.find(std::to_string(port)), std::string::npos) << st.Status(0).waitReason;
    Panelsim& b = Panel("b");
    ASSERT_TRUE(server.Start(dir.File("b"), b.Path(), "telnet(rfc2217)", {}, port)) << ReadText(dir.File("b/ser2net.log"));
    ASSERT_TRUE(WaitFor(st, [](const BayStatus& s) { return s.panelsOk == 2; })) << st.Status(0).stateText;
    st.StopAll(false);
    st.Wait();
    EXPECT_EQ(st.Status(0).panelsFailed, 0u);
    EXPECT_EQ(FinalLines(dir.File("record.jsonl")).size(), 2u);
    server.Stop();
    a.Stop();
    b.Stop();
    EXPECT_EQ(Flash("a"), Flash("b"));
}

TEST_F(StationTest, StopLetsRunningPanelsFinishAndEndsTheWaits) {
    Panelsim& quick = Panel("a");
    Panelsim& never = Panel("b", {"--boot-delay", "never"});
    Station st(app, Job(), {quick.Path(), never.Path()}, recorder);
    recorder.onChange = [&st](std::size_t bay, const BayStatus& s) {
        if (bay == 0 && s.phase == BayPhase::Finished) st.StopAll(false);
    };
    std::string problem;
    ASSERT_TRUE(st.Prepare(problem)) << problem;
    st.StartAll();
    st.Wait();
    EXPECT_EQ(st.Outcome(0).result, PanelResult::Ok);
    // The second bay touched no panel: nothing counted, nothing recorded.
    EXPECT_EQ(st.Status(1).panelsOk + st.Status(1).panelsFailed, 0u);
    EXPECT_EQ(st.Outcome(1).result, PanelResult::Cancelled);
    const auto lines = FinalLines(dir.File("record.jsonl"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["port"].text, quick.Path());
}

TEST_F(StationTest, CancelEndsTheRunningPanelAsACancelledDownload) {
    Panelsim& slow = Panel("a", {"--erase-time", "200"});
    Station st(app, Job(), {slow.Path()}, recorder);
    recorder.onChange = [&st](std::size_t, const BayStatus& s) {
        if (s.phase == BayPhase::Erasing) st.StopAll(true);
    };
    std::string problem;
    ASSERT_TRUE(st.Prepare(problem)) << problem;
    st.StartAll();
    st.Wait();
    EXPECT_EQ(st.Status(0).lastResult, PanelResult::Cancelled);
    EXPECT_EQ(st.Status(0).lastMessage, "Der Vorgang wurde vom Anwender abgebrochen");
    EXPECT_EQ(st.Status(0).panelsCancelled, 1u);
    EXPECT_EQ(st.Status(0).panelsFailed, 0u);
    const auto all = RecordLines(dir.File("record.jsonl"));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["result"].text, "begun");
    const auto lines = FinalLines(dir.File("record.jsonl"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["result"].text, "cancelled");
}

TEST_F(StationTest, ARecordThatCannotBeOpenedStopsBeforeAnyPanel) {
    Panelsim& panel = Panel("a");
    StationJob job = Job();
    job.recordPath = dir.File("no/such/folder/record.jsonl");
    Station st(app, job, {panel.Path()}, recorder);
    std::string problem;
    EXPECT_FALSE(st.Prepare(problem));
    EXPECT_NE(problem.find("Das Produktionsprotokoll " + job.recordPath + " kann nicht geöffnet werden"),
              std::string::npos)
        << problem;
    st.StartAll();  // refused: not prepared
    st.Wait();
    panel.Stop();
    EXPECT_EQ(panel.ReportNumber("handshakes"), 0);
}

TEST_F(StationTest, ARecordThatCannotBeWrittenLeavesEveryPanelUntouched) {
    Panelsim& a = Panel("a");
    Panelsim& b = Panel("b", {"--boot-delay", "never"});
    StationJob job = Job();
    job.continuous = true;
    job.recordPath = "/dev/full";  // opens for appending, refuses every write
    Station st(app, job, {a.Path(), b.Path()}, recorder);
    std::string problem;
    ASSERT_TRUE(st.Prepare(problem)) << problem;
    st.StartAll();
    st.Wait();
    // The begun line could not be written: panel a is not erased or written.
    EXPECT_EQ(st.Status(0).panelsOk, 0u);
    EXPECT_EQ(st.Status(0).panelsFailed, 1u);
    EXPECT_NE(st.Status(0).lastMessage.find("/dev/full kann nicht geschrieben werden"), std::string::npos)
        << st.Status(0).lastMessage;
    EXPECT_EQ(st.Status(1).panelsOk + st.Status(1).panelsFailed, 0u);
    EXPECT_NE(st.StoppedBecause().find("/dev/full kann nicht geschrieben werden"), std::string::npos)
        << st.StoppedBecause();
    a.Stop();
    EXPECT_EQ(a.ReportNumber("erases"), 0);
    EXPECT_EQ(a.ReportNumber("requests_write"), 0);
}

TEST_F(StationTest, PrepareRefusesAPortNamedTwiceAndAnUnreadableDocument) {
    {
        Station st(app, Job(), {"COM3", "/dev/ttyUSB0", "com3"}, recorder);
        std::string problem;
        EXPECT_FALSE(st.Prepare(problem));
        EXPECT_EQ(problem, "Der Port com3 ist mehrfach angegeben");
    }
    {
        // A stable name of a device and the device itself are one port.
        const std::string link = dir.File("by-id-link");
        fs::create_symlink("/dev/null", link);
        Station st(app, Job(), {"/dev/null", link}, recorder);
        std::string problem;
        EXPECT_FALSE(st.Prepare(problem));
        EXPECT_EQ(problem, "Der Port " + link + " ist mehrfach angegeben");
    }
    StationJob job = Job();
    job.documentPath = dir.File("missing.img");
    Station st(app, job, {"COM3"}, recorder);
    std::string problem;
    EXPECT_FALSE(st.Prepare(problem));
    EXPECT_EQ(problem, "Das Dokument " + job.documentPath + " kann nicht gelesen werden");
}

TEST_F(StationTest, IdentifyAndVerifyRunOnEveryBay) {
    const std::string reference = OnePanelFlash(document);
    static_cast<void>(reference);
    Panelsim& same = Panel("a", {"--flash", dir.File("reference") + "/flash"});
    Panelsim& empty = Panel("b");
    {
        Station st(app, Job(StationCommand::Verify), {same.Path(), empty.Path()}, recorder);
        std::string problem;
        ASSERT_TRUE(st.Prepare(problem)) << problem;
        st.StartAll();
        st.Wait();
        EXPECT_EQ(st.Status(0).lastResult, PanelResult::Ok) << st.Status(0).lastMessage;
        EXPECT_EQ(st.Status(1).lastResult, PanelResult::Differs);
        EXPECT_EQ(st.Status(1).lastMessage, "Bediengerät und Dokument sind unterschiedlich");
        EXPECT_EQ(st.Outcome(1).result, PanelResult::Differs);
        EXPECT_EQ(st.Outcome(0).result, PanelResult::Ok);
        EXPECT_EQ(st.Outcome(1).panelsDiffers, 1u);
        const auto lines = FinalLines(dir.File("record.jsonl"));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0]["result"].text == "differs" ? lines[1]["result"].text : lines[0]["result"].text, "ok");
    }
    Station st(app, Job(StationCommand::Identify), {same.Path(), empty.Path()}, recorder);
    std::string problem;
    ASSERT_TRUE(st.Prepare(problem)) << problem;
    st.StartAll();
    st.Wait();
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(st.Status(i).lastResult, PanelResult::Ok) << st.Status(i).lastMessage;
        EXPECT_EQ(st.Status(i).lastPanelType, "KV40");
    }
}

// The pair an import of a KV10 file with a type-1 and a type-0x40 section
// gives would put both images at the start of the flash, one over the other:
// refused in a bay and on the console alike, the panel never erased or
// written, no transfer file made.
TEST_F(StationTest, DocumentThatWouldOverwriteItselfIsRefusedBeforeThePanelIsTouched) {
    const std::string nb0 = dir.File("pair.NB0");
    WriteBytes(nb0, BuildNb0({Nb0Section().Type(1).Hardware(0x10).Data(CodeLikeData(51710, 5)),
                              Nb0Section().Type(0x40).Hardware(0x10).Data(CodeLikeData(295210, 6))}));
    const CliRun imported = Cli({"-IMPEX", "-IMPORT", nb0});
    ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
    const std::string pair = dir.File("pair.img");
    const std::string refused =
        "Image Typ 0x40 (Teil 0x00000400) und Image Typ 0x1 (Teil 0x20000000) belegen beide den Flashbereich "
        "0x03E00000 bis 0x03E0003F: das Dokument würde sich im Bediengerät selbst überschreiben";

    Panelsim& bay = Panel("bay", {}, "kv10.cfg");
    StationJob job = Job();
    job.documentPath = pair;
    {
        Station st(app, job, {bay.Path()}, recorder);
        std::string problem;
        ASSERT_TRUE(st.Prepare(problem)) << problem;
        st.StartAll();
        st.Wait();
        EXPECT_EQ(st.Outcome(0).result, PanelResult::Failed);
        EXPECT_EQ(st.Status(0).lastMessage, refused);
    }
    Panelsim& console = Panel("console", {}, "kv10.cfg");
    const CliRun run = Cli({"-DOWNLOAD", "-NOERASE", "-COM1=" + console.Path(), "-230400", pair});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(refused), std::string::npos) << run.err;
    for (Panelsim* panel : {&bay, &console}) {
        panel->Stop();
        EXPECT_EQ(panel->ReportNumber("requests_erase"), 0);
        EXPECT_EQ(panel->ReportNumber("requests_write"), 0);
    }

    const CliRun toFile = Cli({"-IMPEX", "-TOFILE", pair});
    EXPECT_EQ(toFile.status, 1) << toFile.out << toFile.err;
    EXPECT_NE(toFile.err.find(refused), std::string::npos) << toFile.err;
    EXPECT_FALSE(fs::exists(dir.File("pair.exp")));
}

}  // namespace
}  // namespace tarnwick::testing
