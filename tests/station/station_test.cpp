// The station in one process: several bays side by side against simulated
// panels, each with its own port, link, panel information and failure
// record; a fault on one bay stays on that bay.
#include <functional>
#include <mutex>

#include "app/tarnwick_app.h"
#include "station/production_record.h"
#include "station/station.h"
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

    CTarnwickApp app;
    std::string document;
    Recorder recorder;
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

    const auto lines = RecordLines(dir.File("record.jsonl"));
    ASSERT_EQ(lines.size(), 3u);
    std::string sha;
    ASSERT_TRUE(station::FileSha256(document, sha));
    for (const JsonValue& line : lines) {
        for (const char* key : {"start", "end", "port", "panel_type", "hardware_type", "bootloader_version",
                                "bootloader_date", "flash_size", "document", "document_sha256",
                                "components", "result", "error_code", "error_text", "seconds", "bytes_sent"})
            EXPECT_NE(line[key].kind, JsonValue::Kind::Null) << key;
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

TEST_F(StationTest, ContinuousModeTakesOnePanelAfterTheOther) {
    Panelsim& panel = Panel("a");
    StationJob job = Job();
    job.continuous = true;
    Station st(app, job, {panel.Path()}, recorder);
    // The operator stops the station once the second panel is done: the bay
    // then waits for a third, which never comes and is not counted.
    recorder.onChange = [&st](std::size_t, const BayStatus& s) {
        if (s.panelsOk == 2) st.StopAll(false);
    };
    std::string problem;
    ASSERT_TRUE(st.Prepare(problem)) << problem;
    st.StartAll();
    st.Wait();
    const BayStatus s = st.Status(0);
    EXPECT_EQ(s.panelsOk, 2u);
    EXPECT_EQ(s.panelsFailed, 0u);
    EXPECT_EQ(st.Outcome(0).result, PanelResult::Ok);
    EXPECT_FALSE(recorder.WaitedWithLimit());  // no five-minute limit between panels
    EXPECT_EQ(RecordLines(dir.File("record.jsonl")).size(), 2u);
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
    const auto lines = RecordLines(dir.File("record.jsonl"));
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
    const auto lines = RecordLines(dir.File("record.jsonl"));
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

TEST_F(StationTest, ARecordThatFailsLaterStopsTheStationBeforeTheNextPanel) {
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
    EXPECT_EQ(st.Status(0).panelsOk, 1u);  // no second panel after the failed line
    EXPECT_EQ(st.Status(1).panelsOk + st.Status(1).panelsFailed, 0u);
    EXPECT_NE(st.StoppedBecause().find("/dev/full kann nicht geschrieben werden"), std::string::npos)
        << st.StoppedBecause();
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
