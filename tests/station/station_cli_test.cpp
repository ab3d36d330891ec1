// tarnwick-cli --station and --record as a production script runs them.
#include <cstdio>

#include "station_fixture.h"

namespace tarnwick::testing {
namespace {

// Returns the first 64 characters that sha256sum prints, which are its hex digest. If popen fails
// it returns an empty string, and a short read returns a shorter one.
std::string Sha256Sum(const std::string& path) {
    std::string command = "sha256sum '" + path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char digest[65] = {};
    const std::size_t n = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(digest, n);
}

class StationCliTest : public StationFixture {
protected:
    void SetUp() override {
        StationFixture::SetUp();
        // A skipped fixture makes no document, so the tests see an empty path and must not run.
        if (IsSkipped()) return;
        document = Document("panel", "30000");
    }
    std::string document;
};

// Bay b has a write fault. One failed bay is enough for exit status 1, while bay a still finishes.
TEST_F(StationCliTest, DownloadOnEveryPortWithATableAtTheEnd) {
    const std::string a = Panel("a").Path();
    const std::string b = Panel("b", {"--fault", "error@write:1"}).Path();
    const CliRun run = Cli({"-DOWNLOAD", "-IMPEX", "-230400", document, "--station", a + "," + b});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // One line per event, each beginning with its port.
    EXPECT_NE(run.err.find(a + ":"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(b + ":"), std::string::npos) << run.err;
    // Progress lines on stdout are prefixed with their port, the same as the event lines on
    // stderr.
    EXPECT_NE(run.out.find(a + ": Transfer läuft"), std::string::npos) << run.out;
    const auto lines = Lines(run.out);
    const auto tableAt = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.rfind("Port ", 0) == 0; });
    ASSERT_NE(tableAt, lines.end()) << run.out;
    EXPECT_NE(tableAt->find("Bediengerät"), std::string::npos);
    // The table is the last thing printed: one header starting with "Port " plus one row per port,
    // in the order of --station.
    ASSERT_EQ(lines.end() - tableAt, 3) << run.out;
    EXPECT_EQ(tableAt[1].rfind(a, 0), 0u);
    EXPECT_NE(tableAt[1].find("KV40"), std::string::npos);
    // The spaces around "Ok" and "Fehler" match the result column and not a longer word.
    EXPECT_NE(tableAt[1].find(" Ok "), std::string::npos) << tableAt[1];
    EXPECT_NE(tableAt[2].find(" Fehler "), std::string::npos) << tableAt[2];
    EXPECT_NE(tableAt[2].find("Zugriff auf eine im Gerät ungültige Adresse"), std::string::npos);
}

// Status 0 needs every bay to be ok. Each bay counts its own panels: one ok and none failed.
TEST_F(StationCliTest, JsonEndTableAndExitStatusZeroWhenEveryPanelIsOk) {
    const std::string a = Panel("a").Path();
    const std::string b = Panel("b").Path();
    const CliRun run = Cli({"-DOWNLOAD", "-IMPEX", "-230400", document, "--station", a + "," + b, "--json"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Cuts trailing newlines before parsing the whole of stdout as one JSON document; if stdout
    // were only newlines, npos + 1 wraps to 0 and gives an empty string.
    const auto json = JsonReader::Parse(run.out.substr(0, run.out.find_last_not_of('\n') + 1));
    ASSERT_TRUE(json.has_value()) << run.out;
    const JsonValue& bays = (*json)["bays"];
    ASSERT_EQ(bays.items.size(), 2u);
    EXPECT_EQ(bays[0]["port"].text, a);
    EXPECT_EQ(bays[1]["port"].text, b);
    for (const JsonValue& bay : bays.items) {
        EXPECT_EQ(bay["result"].text, "ok");
        EXPECT_EQ(bay["message"].text, "");
        EXPECT_EQ(bay["panels_ok"].number, 1);
        EXPECT_EQ(bay["panels_failed"].number, 0);
    }
}

// The exact verify on every bay: the panel changed in the checksum's own
// shape differs, its bay says so, and the JSON and the record name the method.
TEST_F(StationCliTest, ExactVerifyOnEveryPortNamesItsMethod) {
    // Both panels start with the document loaded, and b is then changed with --xor. The exact
    // verify must report a as ok and b as differs, with exit status 4.
    const std::string a = Panel("a", {"--preload", document}).Path();
    const std::string b = Panel("b", {"--preload", document, "--xor", "0xBFC10050=110801"}).Path();
    const std::string record = dir.File("record.jsonl");
    const CliRun run = Cli({"-IMPEX", "-VERIFY", "--exact", "-230400", document, "--station", a + "," + b,
                            "--json", "--record", record});
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    const auto json = JsonReader::Parse(run.out.substr(0, run.out.find_last_not_of('\n') + 1));
    ASSERT_TRUE(json.has_value()) << run.out;
    const JsonValue& bays = (*json)["bays"];
    ASSERT_EQ(bays.items.size(), 2u);
    EXPECT_EQ(bays[0]["result"].text, "ok");
    EXPECT_EQ(bays[1]["result"].text, "differs");
    for (const JsonValue& bay : bays.items) EXPECT_EQ(bay["method"].text, "exact");
    // A verify writes one line per panel and no begun line, so there are two lines for two bays,
    // each naming the exact method.
    const auto lines = Lines(ReadText(record));
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        const auto parsed = JsonReader::Parse(line);
        ASSERT_TRUE(parsed.has_value()) << line;
        EXPECT_EQ((*parsed)["method"].text, "exact");
        EXPECT_EQ((*parsed)["result"].text, (*parsed)["port"].text == a ? "ok" : "differs") << line;
    }
    // One panel, quick, with its record: the method is said there too.
    const std::string quickRecord = dir.File("quick.jsonl");
    // The same changed panel b passes the quick verify with status 0. The quick method does not
    // see this change, and its record line says "quick".
    const CliRun quick = Cli({"-IMPEX", "-VERIFY", "-COM1=" + b, "-230400", document, "--record", quickRecord});
    EXPECT_EQ(quick.status, 0) << quick.out << quick.err;
    const auto quickLine = JsonReader::Parse(Lines(ReadText(quickRecord)).at(0));
    ASSERT_TRUE(quickLine.has_value());
    EXPECT_EQ((*quickLine)["method"].text, "quick");
}

TEST_F(StationCliTest, ContinuousStationEndsOnCtrlCWithItsCounts) {
    // After its download the panel answers again. The bay asks for it to be removed instead of
    // writing it a second time, and the operator's Ctrl+C at that prompt ends the shift with
    // status 0.
    const std::string a = Panel("a").Path();
    // The panel answers again after its download: the bay asks for it to be
    // removed (and never writes it twice); the operator ends the shift.
    const CliRun run = Cli({"-DOWNLOAD", "-IMPEX", "-230400", document, "--station", a, "--continuous",
                            "--record", dir.File("record.jsonl")},
                           {a + ": Bediengerät entfernen\n", 1});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("Strg+C: laufende Bediengeräte werden fertig"), std::string::npos) << run.err;
    const auto records = Lines(ReadText(dir.File("record.jsonl")));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].find("\"result\":\"begun\""), std::string::npos) << records[0];
    EXPECT_NE(records[1].find("\"result\":\"ok\""), std::string::npos) << records[1];
    EXPECT_NE(run.out.find("gut 1, fehlerhaft 0"), std::string::npos) << run.out;
    // The simulator must be stopped before its report is read. A single connection proves the
    // panel was not written twice.
    panels.back()->Stop();
    EXPECT_EQ(panels.back()->ReportNumber("connections"), 1);
}

TEST_F(StationCliTest, ThreeQuickCtrlCCancelAndStillWriteTheFinalLines) {
    // A long erase keeps the download in progress while three quick Ctrl+C presses arrive. That
    // cancels every bay, and the run ends with status 1 and a cancelled line after the begun line.
    const std::string a = Panel("a", {"--erase-time", "300"}).Path();
    const CliRun run = Cli({"-DOWNLOAD", "-IMPEX", "-230400", document, "--station", a, "--continuous",
                            "--record", dir.File("record.jsonl")},
                           {a + ": Flash wird gelöscht\n", 1, 3});
    // Not ended by the third press: the cancel ran its course.
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("Alle Bediengeräte werden abgebrochen"), std::string::npos) << run.err;
    const auto records = Lines(ReadText(dir.File("record.jsonl")));
    ASSERT_EQ(records.size(), 2u) << ReadText(dir.File("record.jsonl"));
    EXPECT_NE(records[0].find("\"result\":\"begun\""), std::string::npos) << records[0];
    EXPECT_NE(records[1].find("\"result\":\"cancelled\""), std::string::npos) << records[1];
    EXPECT_NE(run.out.find("abgebrochen 1"), std::string::npos) << run.out;
}

TEST_F(StationCliTest, AVerifyThatFindsADifferenceExitsFourOneThatCannotFinishOne) {
    const std::string differs = Panel("a").Path();
    // Panel a has no preloaded document, so a verify finds it different and exits 4. Adding a
    // panel whose checksum request fails changes the status to 1, the one for a verify that cannot
    // finish.
    const CliRun run = Cli({"-IMPEX", "-VERIFY", "-230400", document, "--station", differs, "--json"});
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    const auto json = JsonReader::Parse(run.out.substr(0, run.out.find_last_not_of('\n') + 1));
    ASSERT_TRUE(json.has_value()) << run.out;
    EXPECT_EQ((*json)["bays"][0]["result"].text, "differs");
    EXPECT_EQ((*json)["bays"][0]["panels_differs"].number, 1);
    const std::string broken = Panel("b", {"--fault", "error@checksum:1"}).Path();
    const CliRun both = Cli({"-IMPEX", "-VERIFY", "-230400", document, "--station", Panel("c").Path() + "," + broken});
    EXPECT_EQ(both.status, 1) << both.out << both.err;
}

// Each case must exit with status 2 and name the problem on stderr. Ports are compared without
// regard to case, empty list entries are refused, an option is not accepted as a port value, and a
// port given both by -COM3 and by --station counts as a duplicate.
TEST_F(StationCliTest, BadUsageEndsWithStatusTwo) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"-DOWNLOAD", document, "--station", "COM1,com1"}, "mehrfach genannt"},
        {{"-DOWNLOAD", document, "--station", "COM1,,COM2"}, "durch Kommas getrennt"},
        {{"-DOWNLOAD", document, "--continuous"}, "--continuous gehört zu --station"},
        {{"-UPLOAD", dir.File("up.img"), "--station", "COM1"}, "--station gehört zu"},
        {{"-DOWNLOAD", document, "--station"}, "braucht einen Wert"},
        {{"-DOWNLOAD", document, "--station", "--json"}, "--json ist kein Port"},
        {{"-DOWNLOAD", "-COM3=" + dir.File("tty"), document, "--station", "COM3," + dir.File("tty")},
         "mehrfach genannt"},
    };
    for (const auto& c : cases) {
        const CliRun run = Cli(c.args);
        EXPECT_EQ(run.status, 2) << c.says << "\n" << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

TEST_F(StationCliTest, OnePanelDownloadWithItsRecordKeepsItsTexts) {
    Panelsim& plain = Panel("a");
    const CliRun without = Cli({"-DOWNLOAD", "-COM1=" + plain.Path(), "-230400", document});
    Panelsim& recorded = Panel("b");
    const std::string record = dir.File("record.jsonl");
    const CliRun with = Cli({"-DOWNLOAD", "-COM1=" + recorded.Path(), "-230400", document, "--record", record});
    EXPECT_EQ(without.status, 0) << without.out << without.err;
    EXPECT_EQ(with.status, 0) << with.out << with.err;
    // Writing a record must not change a single character of stdout compared with the same
    // download without one.
    EXPECT_EQ(with.out, without.out);
    const auto lines = Lines(ReadText(record));
    ASSERT_EQ(lines.size(), 2u);
    const auto begun = JsonReader::Parse(lines[0]);
    const auto line = JsonReader::Parse(lines[1]);
    ASSERT_TRUE(begun.has_value()) << lines[0];
    ASSERT_TRUE(line.has_value()) << lines[1];
    EXPECT_EQ((*begun)["result"].text, "begun");
    EXPECT_EQ((*begun)["attempt"].text, (*line)["attempt"].text);
    // The record keeps the port name given on the command line and, separately, the device path it
    // stands for.
    EXPECT_EQ((*line)["port"].text, "COM1");
    EXPECT_EQ((*line)["device"].text, recorded.Path());
    EXPECT_EQ((*line)["result"].text, "ok");
    EXPECT_EQ((*line)["panel_type"].text, "KV40");
    // The document hash must match the hex digest printed by sha256sum for the same file.
    EXPECT_EQ((*line)["document_sha256"].text, Sha256Sum(document));
}

TEST_F(StationCliTest, OnePanelRecordThatCannotBeWrittenTouchesNoPanel) {
    // /dev/full can be opened but refuses every write. The CLI must find this before it touches
    // the panel, so the panel sees no erase and no write request.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Panelsim& panel = Panel("a");
    const CliRun run = Cli({"-DOWNLOAD", "-COM1=" + panel.Path(), "-230400", document, "--record", "/dev/full"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("/dev/full kann nicht geschrieben werden"), std::string::npos) << run.err;
    panel.Stop();
    EXPECT_EQ(panel.ReportNumber("erases"), 0);
    EXPECT_EQ(panel.ReportNumber("requests_write"), 0);
}

TEST_F(StationCliTest, OnePanelRecordThatCannotBeOpenedTouchesNoPanel) {
    Panelsim& panel = Panel("a");
    // The folder does not exist, so opening the record fails. The CLI stops before even the
    // handshake, which the report confirms once the simulator is stopped.
    const CliRun run = Cli({"-DOWNLOAD", "-COM1=" + panel.Path(), "-230400", document, "--record",
                            dir.File("no/folder/record.jsonl")});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("kann nicht geöffnet werden"), std::string::npos) << run.err;
    panel.Stop();
    EXPECT_EQ(panel.ReportNumber("handshakes"), 0);
}

}  // namespace
}  // namespace tarnwick::testing
