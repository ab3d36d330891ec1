// tarnwick-cli as a person or a service script runs it: the built program
// against the built panelsim on a pseudo-terminal, with its own settings and
// runtime folders, COM1 pointed at the panel with -COM1=PATH.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "cli_fixture.h"

namespace tarnwick::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Imports a compressed 200000-byte image, downloads it to the simulated KV40, uploads it into a
// new document, and compares part 0x00000001 of both.
TEST_F(CliTransferTest, ImportDownloadUploadRoundTrip) {
    const std::string document = ImportedDocument("sample", {"--size", "200000", "--compressed"});
    StartPanel({});
    const CliRun download = Cli({"-DOWNLOAD", Com1(), "-230400", document});
    EXPECT_EQ(download.status, 0) << download.out << download.err;
    EXPECT_NE(download.out.find("Transfer läuft...\n"), std::string::npos);
    EXPECT_NE(download.out.find("Operator Panel Typ:\tKV40\n"), std::string::npos);
    EXPECT_NE(download.out.find("Ok\n"), std::string::npos);
    EXPECT_NE(download.out.find("Bitte das Bediengerät booten ...\n"), std::string::npos);
    // The boot prompt with its warning, on the status side.
    EXPECT_NE(download.err.find("Bitte das Bediengerät booten ..."), std::string::npos);
    EXPECT_NE(download.err.find("Lizenzen unwiederruflich verloren !"), std::string::npos);

    const std::string uploaded = dir.File("uploaded.img");
    // -IMPEX -UPLOAD -CE writes what the panel holds into the file named last, as the "Speichern
    // von" line then shows.
    const CliRun upload = Cli({"-IMPEX", "-UPLOAD", "-CE", Com1(), "-230400", uploaded});
    EXPECT_EQ(upload.status, 0) << upload.out << upload.err;
    EXPECT_NE(upload.out.find("Rücktransfer läuft ...\n"), std::string::npos);
    EXPECT_NE(upload.out.find("Speichern von  " + uploaded), std::string::npos);

    // The image data came back byte for byte: same size and checksum.
    const auto dataPart = [](const std::string& table) {
        // Reads the table as whitespace tokens, six to a row, and keeps "size checksum" of the row
        // whose id is 0x00000001; an empty string means no such row.
        std::istringstream in(table);
        std::string nr, id, size, address, checksum, packed;
        while (in >> nr >> id >> size >> address >> checksum >> packed)
            if (id == "0x00000001") return size + " " + checksum;
        return std::string();
    };
    const std::string before = Parts(document), after = Parts(uploaded);
    // Checked first so that two empty results cannot pass the comparison below as equal.
    EXPECT_FALSE(dataPart(before).empty()) << before;
    EXPECT_EQ(dataPart(after), dataPart(before)) << before << after;
    sim.Stop();
    // Counters are read after Stop, once the simulator has ended its run.
    EXPECT_EQ(sim.ReportNumber("violations"), 0);
}

// An image too large for a type-0x400 panel's image region is split by the
// import; the download places the overflow at the start of the flash, below
// the bootloader, and the upload brings all four parts back.
TEST_F(CliTransferTest, SplitImageOnType400RoundTrip) {
    // An import of 3800000 random bytes for hardware 0x400 with area 0x3F0000; the assertion below
    // expects it in four parts.
    const std::string document = ImportedDocument(
        "split", {"--size", "3800000", "--data", "random", "--hardware", "0x400", "--area", "0x3F0000"});
    // StartPanel always loads kv40.cfg, so this test stops the panel and starts it itself with
    // kv70.cfg.
    sim.Stop();
    ASSERT_TRUE(sim.Start({"-c", std::string(PANELSIM_PANELS_DIR) + "/kv70.cfg"}, dir.Path()));
    const CliRun download = Cli({"-DOWNLOAD", "-COM1=" + sim.Path(), "-230400", document});
    EXPECT_EQ(download.status, 0) << download.out << download.err;
    const std::string uploaded = dir.File("split-up.img");
    // -COM1 with no path uses the mapping the download stored with -COM1=PATH;
    // ListPortsShowsTheMapping shows such a mapping lasting into a later run.
    const CliRun upload = Cli({"-UPLOAD", "-CE", "-COM1", "-230400", uploaded});
    EXPECT_EQ(upload.status, 0) << upload.out << upload.err;

    // Id, size and checksum of the data parts, addresses of the uploaded ones.
    const auto parts = [](const std::string& table) {
        std::istringstream in(table);
        std::map<std::string, std::string> out;
        std::string nr, id, size, address, checksum, packed;
        // Skips the header line; the lambda above reads it as tokens too.
        std::getline(in, nr);
        while (in >> nr >> id >> size >> address >> checksum >> packed)
            out[id] = size + " " + (id == "0x00000001" || id == "0x00000200" ? checksum : address);
        return out;
    };
    const auto before = parts(Parts(document)), after = parts(Parts(uploaded));
    // Parts expected: 0x00000001, 0x00000200, 0x20000000 and 0x00000400.
    ASSERT_EQ(before.size(), 4u) << Parts(document);
    EXPECT_EQ(after.at("0x00000001"), before.at("0x00000001"));
    EXPECT_EQ(after.at("0x00000200"), before.at("0x00000200"));
    // The two 64-byte parts must come back at these fixed addresses, as placed by the download.
    EXPECT_EQ(after.at("0x20000000"), "64 0xBFC80000");
    EXPECT_EQ(after.at("0x00000400"), "64 0xBF800000");
    sim.Stop();
    EXPECT_EQ(sim.ReportNumber("violations"), 0);
    // Both the general and the loader violation counters must stay at zero.
    EXPECT_EQ(sim.ReportNumber("loader_violations"), 0);
}

// With -NOERASE, 20000 bytes at the image area start fit in one 65536-byte sector of the KV40 (the
// size the identify test reads), so the panel counts exactly one erase.
TEST_F(CliTransferTest, NoEraseErasesOnlyTheSectorsWritten) {
    const std::string document = ImportedDocument("small", {"--size", "20000"});
    StartPanel({});
    const CliRun download = Cli({"-DOWNLOAD", "-NOERASE", Com1(), "-230400", document});
    EXPECT_EQ(download.status, 0) << download.out << download.err;
    sim.Stop();
    EXPECT_EQ(sim.ReportNumber("erases"), 1);
    EXPECT_EQ(sim.ReportNumber("violations"), 0);
}

// name becomes the test name, fault is the --fault option for panelsim, and shown is the text
// expected on stdout and on stderr.
struct FaultCase {
    const char* name;
    const char* fault;
    const char* shown;
};
class CliFaultTest : public CliTransferTest, public ::testing::WithParamInterface<FaultCase> {};

// Every fault ends the download with status 1, the message, the closing line with its trailing
// space, and no boot prompt on stdout.
TEST_P(CliFaultTest, EndsWithTheMessageAndTheClosingLine) {
    const std::string document = ImportedDocument("small", {"--size", "20000"});
    StartPanel({"--fault", GetParam().fault});
    const CliRun download = Cli({"-DOWNLOAD", Com1(), "-230400", document});
    EXPECT_EQ(download.status, 1) << download.out << download.err;
    EXPECT_NE(download.out.find(std::string(GetParam().shown) + "\n"), std::string::npos)
        << download.out;
    EXPECT_NE(download.out.find("Transfer abgebrochen \n"), std::string::npos);
    EXPECT_EQ(download.out.find("Bitte das Bediengerät booten ...\n"), std::string::npos);
    EXPECT_NE(download.err.find(GetParam().shown), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CliFaultTest,
    ::testing::Values(FaultCase{"ErrorReply", "error@write:1", "Zugriff auf eine im Gerät ungültige Adresse"},
                      FaultCase{"WrongChecksum", "sum@checksum:1", "Die Checksumme der Daten im Gerät ist falsch"},
                      FaultCase{"BadPacket", "crc@erase:3", "Protokollfehler"},
                      // Not the receive time-out: the hang-up is noticed at once.
                      FaultCase{"AdapterPulledOut", "vanish@write:2", "Fehler im Schnittstellentreiber"}),
    [](const auto& info) { return std::string(info.param.name); });

// The panel never enters its bootloader, so the run waits at the boot prompt; Cli sends SIGINT
// when that text shows on stderr, which --quiet must still leave there.
TEST_F(CliTransferTest, CtrlCWhileWaitingForTheBootloaderCancels) {
    const std::string document = ImportedDocument("small", {"--size", "20000"});
    StartPanel({"--boot-delay", "never"});
    const CliRun download =
        Cli({"-DOWNLOAD", Com1(), "-230400", "--quiet", document}, "Bitte das Bediengerät booten");
    EXPECT_EQ(download.status, 1) << download.out << download.err;
    EXPECT_NE(download.out.find("Der Vorgang wurde vom Anwender abgebrochen\n"), std::string::npos)
        << download.out;
    EXPECT_NE(download.out.find("Transfer abgebrochen \n"), std::string::npos);
}

// --throttle slows the panel down so the transfer is still running when its stderr line appears
// and SIGINT is sent.
TEST_F(CliTransferTest, CtrlCDuringTheTransferCancelsAndKeepsNoUpload) {
    const std::string document = ImportedDocument("big", {"--size", "300000", "--data", "random"});
    StartPanel({"--throttle"});
    const CliRun download = Cli({"-DOWNLOAD", Com1(), "-115200", document}, "Daten werden transferiert");
    EXPECT_EQ(download.status, 1) << download.out << download.err;
    EXPECT_NE(download.out.find("Der Vorgang wurde vom Anwender abgebrochen\n"), std::string::npos)
        << download.out;
    EXPECT_NE(download.out.find("Transfer abgebrochen \n"), std::string::npos);
}

// The panel answers its fourth read request with an error; the upload ends with status 1 and the
// target file is never created.
TEST_F(CliTransferTest, FailedUploadWritesNoDocument) {
    StartPanel({"--fault", "error@read:4"});
    const std::string target = dir.File("never.img");
    const CliRun upload = Cli({"-UPLOAD", Com1(), "-115200", target});
    EXPECT_EQ(upload.status, 1) << upload.out << upload.err;
    EXPECT_NE(upload.out.find("Rücktransfer abgebrochen\n"), std::string::npos) << upload.out;
    EXPECT_FALSE(fs::exists(target));
}

// The adapter disappears at the fifth read request: the driver message, the closing line, and no
// target file.
TEST_F(CliTransferTest, UploadWhoseAdapterIsPulledOutWritesNoDocument) {
    StartPanel({"--fault", "vanish@read:5"});
    const std::string target = dir.File("never.img");
    const CliRun upload = Cli({"-UPLOAD", Com1(), "-115200", target});
    EXPECT_EQ(upload.status, 1) << upload.out << upload.err;
    EXPECT_NE(upload.out.find("Fehler im Schnittstellentreiber\n"), std::string::npos) << upload.out;
    EXPECT_NE(upload.out.find("Rücktransfer abgebrochen\n"), std::string::npos) << upload.out;
    EXPECT_FALSE(fs::exists(target));
    // No import ran in this test, so any name starting with "exp" or ending in .img can only have
    // been left by the upload.
    for (const auto& name : dir.Names())
        EXPECT_TRUE(name.rfind("exp", 0) != 0 && fs::path(name).extension() != ".img")
            << name << ": nothing of the upload stays behind";
}

// A document for the KV40 can go into a file only once one of the two KV40 variants is chosen.
TEST_F(CliTransferTest, TransferIntoAFileNeedsAVariantWhenThereAreSeveral) {
    const std::string document = ImportedDocument("tofile", {"--size", "20000"});
    // The shipped INI offers two KV40 variants.
    const CliRun ambiguous = Cli({"-IMPEX", "-TOFILE", document});
    // Status 2, the same status the usage errors below give; stderr lists both keys and the
    // -VARIANT option.
    EXPECT_EQ(ambiguous.status, 2) << ambiguous.out << ambiguous.err;
    EXPECT_NE(ambiguous.err.find("KV40-1"), std::string::npos) << ambiguous.err;
    EXPECT_NE(ambiguous.err.find("KV40-2"), std::string::npos);
    EXPECT_NE(ambiguous.err.find("-VARIANT=SCHLÜSSEL"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.File("tofile.exp")));
    // Refused before anything runs: no transfer in the log.
    EXPECT_EQ(ambiguous.out.find("Transfer"), std::string::npos) << ambiguous.out;

    // An unknown key is refused with status 2 as well.
    const CliRun unknown = Cli({"-IMPEX", "-TOFILE", "-VARIANT=KV99-1", document});
    EXPECT_EQ(unknown.status, 2);

    // The option and the key are accepted in lower case.
    const CliRun chosen = Cli({"-IMPEX", "-TOFILE", "-variant=kv40-2", document});
    EXPECT_EQ(chosen.status, 0) << chosen.out << chosen.err;
    const std::string exp = dir.File("tofile.exp");
    ASSERT_TRUE(fs::exists(exp));
    // Header block, the header at the image area start, the data behind it.
    const Bytes bytes = ReadBytes(exp);
    // More than 192 bytes: a 128-byte header block, then the image header at offset 128, then
    // data.
    ASSERT_GT(bytes.size(), 192u);
    // The header block opens with 0xA5 and ends at 0x7F with 0x5A.
    EXPECT_EQ(bytes[0], 0xA5);
    EXPECT_EQ(bytes[0x7F], 0x5A);
    EXPECT_EQ(GetLe32(bytes, 128), 0x19101998u);
    // The little-endian word 0x0A bytes into the image header must hold this fixed address.
    EXPECT_EQ(GetLe32(bytes, 128 + 0x0A), 0xBFC10040u);
    EXPECT_NE(chosen.out.find("Operator Panel Typ:\tKV40\n"), std::string::npos);
}

// A transfer into a file that ends short of success leaves an older file of
// the chosen name exactly as it was, and nothing beside it.
TEST_F(CliTransferTest, TransferIntoAFileKeepsAnOlderFileWhenItFails) {
    // No variant of KV80 in the shipped INI.
    const std::string document = ImportedDocument("kv80", {"--size", "20000", "--hardware", "0x800"});
    const std::string exp = dir.File("kv80.exp");
    const Bytes older(3000, 0x22);
    WriteBytes(exp, older);
    // out.txt and err.txt are left out so that only files a transfer could create or remove are
    // compared.
    const auto others = [this] {
        std::vector<std::string> names;
        for (const auto& name : dir.Names())
            if (name != "out.txt" && name != "err.txt") names.push_back(name);
        return names;
    };
    const auto before = others();
    const CliRun run = Cli({"-IMPEX", "-TOFILE", document});
    // Status 1, not 2: the request was valid, but the INI has no variant section for KV80.
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The message names the section and the INI file, on stderr too.
    EXPECT_NE(run.err.find("Keine Hardwarevariante im Abschnitt [KV80-VARIANTS] von "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("tarnwick.INI"), std::string::npos) << run.err;
    // The older file keeps all its 3000 bytes of 0x22.
    EXPECT_EQ(ReadBytes(exp), older);
    EXPECT_EQ(others(), before);
}

// Without a component keyword the console writes what the window's Export CE
// writes; a keyword filters as it does for a download.
TEST_F(CliTransferTest, TransferIntoAFileOfTheImagePairAlone) {
    // With -CE the document of --type 0x80000000 gives an invalid image combination and no file;
    // without a keyword the whole document is written.
    const std::string document = ImportedDocument("pair", {"--size", "3000", "--type", "0x80000000"});
    const std::string exp = dir.File("pair.exp");
    const CliRun filtered = Cli({"-IMPEX", "-TOFILE", "-CE", "-VARIANT=KV40-1", document});
    EXPECT_EQ(filtered.status, 1) << filtered.out << filtered.err;
    EXPECT_NE(filtered.err.find("Ungültige Image-Kombination"), std::string::npos) << filtered.err;
    EXPECT_FALSE(fs::exists(exp));
    const CliRun whole = Cli({"-IMPEX", "-TOFILE", "-VARIANT=KV40-1", document});
    EXPECT_EQ(whole.status, 0) << whole.out << whole.err;
    ASSERT_TRUE(fs::exists(exp));
    EXPECT_EQ(GetLe32(ReadBytes(exp), 128), 0x19101998u);
}

// Run in English, every text the program writes is English: only file
// names may hold anything else.
TEST_F(CliTransferTest, AnEnglishRunWritesNoGerman) {
    const std::string document = ImportedDocument("english", {"--size", "20000"});
    // Both imports run before the locale changes; their output is not collected.
    const std::string kv80 = ImportedDocument("kv80", {"--size", "2000", "--hardware", "0x800"});
    locale = "en_US.UTF-8";
    StartPanel({});
    std::string all;
    // Seven commands, failing ones included (kv80 without a variant, a missing NB0), with stdout
    // and stderr of each added to one text.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-INFO", document},
             {"-IMPEX", "-IDENTIFY", Com1(), "-230400"},
             {"-IMPEX", "-VERIFY", Com1(), "-230400", document},
             {"-DOWNLOAD", "-NOERASE", Com1(), "-230400", document},
             {"-IMPEX", "-TOFILE", "-VARIANT=KV40-1", document},
             {"-IMPEX", "-TOFILE", kv80},
             {"-IMPEX", "-IMPORT", dir.File("missing.NB0")}}) {
        const CliRun run = Cli(args);
        all += run.out + run.err;
    }
    // Removes every copy of the test folder path, because file names may hold anything.
    for (std::size_t at; (at = all.find(dir.Path())) != std::string::npos;) all.erase(at, dir.Path().size());
    EXPECT_NE(all.find("Operator panel type:"), std::string::npos) << all;
    // find is case-sensitive, so any capitalised "Type" in English output would match "Typ" and
    // fail the test.
    for (const char* german : {"ä", "ö", "ü", "ß", "Typ", "Datum", "Ausgabestand", "Applikation",
                               "Bediengerät", "Abschnitt", "abgebrochen", "geschrieben", "Datei"})
        EXPECT_EQ(all.find(german), std::string::npos) << german << " in:\n" << all;
}

// -TOFILE without -IMPEX is a usage error: status 2.
TEST_F(CliTransferTest, ToFileWithoutImpexIsBadUsage) {
    const CliRun run = Cli({"-TOFILE", dir.File("x.img")});
    EXPECT_EQ(run.status, 2);
}

// Ended by a signal in the middle of a download, the program gives the port
// back before it goes: the pseudo-terminal (which panelsim keeps open, as a
// device stays) leaves the exclusive mode. Low latency, given back the same
// way, has no meaning on a pseudo-terminal.
TEST_F(CliTransferTest, EndedBySignalMidTransferGivesThePortBack) {
    // Runs once for SIGTERM and once for SIGHUP, each with a new throttled panel, sending the
    // signal when the transfer line appears on stderr.
    const std::string document = ImportedDocument("signalled", {"--size", "300000"});
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        StartPanel({"--throttle"});
        const CliRun run = Cli({"-DOWNLOAD", Com1(), "-115200", document}, "Daten werden transferiert", sig);
        // The program must exit with 128 plus the signal number: 143 for SIGTERM, 129 for SIGHUP.
        EXPECT_EQ(run.status, 128 + sig) << run.err;
        // O_NONBLOCK keeps the open from waiting on the terminal, and O_NOCTTY keeps it from
        // becoming the controlling terminal.
        const int fd = ::open(sim.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // Root opens an exclusive terminal all the same; anyone else is refused.
        ASSERT_GE(fd, 0) << "still exclusive: " << std::strerror(errno);
        // Starts at 1, so an ioctl that writes nothing still fails the check below.
        int exclusive = 1;
        EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << "the port was left in exclusive mode";
        ::close(fd);
        // Stopped each time so that the next StartPanel starts a fresh panel.
        sim.Stop();
    }
}

// Three panels: an empty one, one preloaded with a document and read as JSON, and one whose config
// has no bootloader version or date.
TEST_F(CliTransferTest, IdentifyPrintsThePanelAndItsJson) {
    StartPanel({});
    const CliRun empty = Cli({"-IMPEX", "-IDENTIFY", Com1(), "-230400"});
    EXPECT_EQ(empty.status, 0) << empty.out << empty.err;
    EXPECT_NE(empty.out.find("Operator Panel Typ:\tKV40\n"), std::string::npos) << empty.out;
    // The empty panel reports zero images.
    EXPECT_NE(empty.out.find("Images im Bediengerät: 0\n"), std::string::npos) << empty.out;
    // A look at the panel does not warn that its data will be lost.
    EXPECT_NE(empty.err.find("Bitte das Bediengerät booten ..."), std::string::npos);
    // Unlike the download, identify prints the boot prompt without the licence warning.
    EXPECT_EQ(empty.err.find("Lizenzen"), std::string::npos) << empty.err;
    sim.Stop();

    const std::string document = ImportedDocument("shown", {"--size", "30000"});
    StartPanel({"--preload", document});
    const CliRun json = Cli({"-IMPEX", "-IDENTIFY", "--json", Com1(), "-230400"});
    EXPECT_EQ(json.status, 0) << json.out << json.err;
    const auto parsed = JsonReader::Parse(json.out);
    ASSERT_TRUE(parsed) << json.out;
    const JsonValue& panel = *parsed;
    EXPECT_EQ(panel["panel_type"].text, "KV40");
    EXPECT_EQ(panel["hardware_type"].number, 0x40);
    EXPECT_EQ(panel["flash_start"].number, 0xBFC00000u);
    EXPECT_EQ(panel["image_area_start"].number, 0xBFC10000u);
    // Entry 1 of the sector list holds 63 sectors of 65536 bytes.
    EXPECT_EQ(panel["sectors"][1]["count"].number, 63);
    EXPECT_EQ(panel["sectors"][1]["size"].number, 65536);
    EXPECT_TRUE(panel["valid_data"].boolean);
    ASSERT_EQ(panel["images"].items.size(), 1u) << json.out;
    EXPECT_EQ(panel["images"][0]["header_address"].number, 0xBFC10000u);
    EXPECT_EQ(panel["images"][0]["source_size"].number, 30000);
    // The kind is checked first, so the boolean below is only read from a real Bool.
    EXPECT_EQ(panel["images"][0]["checksum_ok"].kind, JsonValue::Kind::Bool);
    EXPECT_TRUE(panel["images"][0]["checksum_ok"].boolean);
    EXPECT_EQ(panel["images"][0]["id"].number, 1);
    EXPECT_EQ(panel["bootloader_date"].text, "2004-03-15");
    EXPECT_EQ(panel["bootloader_version"].number, 105);
    // The log went to stderr, the object alone to stdout.
    EXPECT_NE(json.err.find("Operator Panel Typ:\tKV40"), std::string::npos) << json.err;
    sim.Stop();
    // Identify sends no write or erase requests.
    EXPECT_EQ(sim.ReportNumber("requests_write"), 0);
    EXPECT_EQ(sim.ReportNumber("requests_erase"), 0);

    // A panel whose block gives no bootloader version and no date.
    std::string config = ReadText(std::string(PANELSIM_PANELS_DIR) + "/kv40.cfg");
    // 13 and 17 are the exact lengths of "version = 105" and "date = 0x15032004", so only those
    // settings are replaced.
    config.replace(config.find("version = 105"), 13, "version = 0xFFFF");
    config.replace(config.find("date = 0x15032004"), 17, "date = 0xFFFFFFFF");
    std::ofstream(dir.File("bare.cfg")) << config;
    ASSERT_TRUE(sim.Start({"-c", dir.File("bare.cfg")}, dir.Path()));
    const CliRun bare = Cli({"-IMPEX", "-IDENTIFY", "--json", Com1(), "-230400"});
    EXPECT_EQ(bare.status, 0) << bare.err;
    const auto bareParsed = JsonReader::Parse(bare.out);
    ASSERT_TRUE(bareParsed) << bare.out;
    for (const char* key : {"bootloader_version", "bootloader_version_text", "bootloader_date",
                            "bootloader_date_text"})
    {
        // Each of the four keys must still be present, with the value null.
        ASSERT_EQ(bareParsed->members.count(key), 1u) << key;
        EXPECT_EQ((*bareParsed)[key].kind, JsonValue::Kind::Null) << key << ": " << bare.out;
    }
}

// panel holds extra panelsim options, status is the expected exit status, and line is text
// expected on stdout.
struct VerifyExitCase {
    const char* name;
    std::vector<std::string> panel;  // beside --preload
    int status;
    const char* line;
};
class CliVerifyTest : public CliTransferTest, public ::testing::WithParamInterface<VerifyExitCase> {};

// Verify reads back a panel preloaded with the same document; it sends no write or erase, and the
// document file stays as it was.
TEST_P(CliVerifyTest, ExitStatusSaysWhatThePanelHolds) {
    const std::string document = ImportedDocument("verified", {"--size", "150000", "--data", "random"});
    const Bytes before = ReadBytes(document);
    std::vector<std::string> options = {"--preload", document};
    options.insert(options.end(), GetParam().panel.begin(), GetParam().panel.end());
    StartPanel(options);
    const CliRun verify = Cli({"-IMPEX", "-VERIFY", Com1(), "-230400", document});
    EXPECT_EQ(verify.status, GetParam().status) << verify.out << verify.err;
    EXPECT_NE(verify.out.find(GetParam().line), std::string::npos) << verify.out;
    sim.Stop();
    EXPECT_EQ(sim.ReportNumber("requests_write"), 0);
    EXPECT_EQ(sim.ReportNumber("requests_erase"), 0);
    // The placement was undone in memory only: the file is as it was.
    EXPECT_EQ(ReadBytes(document), before);
}

// Exit status 0 means equal, 4 means different, with the first differing address, and 1 means the
// check was cut off.
INSTANTIATE_TEST_SUITE_P(
    Panels, CliVerifyTest,
    ::testing::Values(
        VerifyExitCase{"Same", {}, 0, "Image 0x00000001: gleich\n"},
        // 0x20000 bytes into the data: the third piece of 64 KiB.
        VerifyExitCase{"OneByteFlipped", {"--patch", "0xBFC30040=5A"}, 4,
                       "Image 0x00000001: unterschiedlich\n  ab Adresse 0xBFC30040\n"},
        VerifyExitCase{"LinkFails", {"--fault", "error@checksum:2"}, 1, "Prüfung abgebrochen\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// 11 08 01 XORed into the stored data keeps every CRC-16 the panel computes
// over it: the quick verify (and skip) cannot see it, the exact ones can.
TEST_F(CliTransferTest, ExactVerifyAndExactSkipSeeWhatTheChecksumsCannot) {
    // The panel is preloaded with the document and XORs three bytes at 0xBFC10140.
    const std::string document = ImportedDocument("shape", {"--size", "150000", "--data", "random"});
    StartPanel({"--preload", document, "--xor", "0xBFC10140=110801"});
    const CliRun quick = Cli({"-IMPEX", "-VERIFY", Com1(), "-230400", document});
    // The quick check compares headers byte for byte but data only through 16-bit checksums, so it
    // reports equal.
    EXPECT_EQ(quick.status, 0) << quick.out << quick.err;
    EXPECT_NE(quick.out.find("Image 0x00000001: gleich\n"), std::string::npos) << quick.out;
    EXPECT_NE(quick.out.find("Schnelle Prüfung: Header Byte für Byte,\nDaten nur über 16-Bit-Checksummen"),
              std::string::npos)
        << quick.out;

    const CliRun exact = Cli({"-IMPEX", "-VERIFY", "--exact", Com1(), "-230400", document});
    // --exact reads every byte back, finds the change and reports its address with status 4.
    EXPECT_EQ(exact.status, 4) << exact.out << exact.err;
    EXPECT_NE(exact.out.find("Image 0x00000001: unterschiedlich\n  ab Adresse 0xBFC10140\n"), std::string::npos)
        << exact.out;
    EXPECT_NE(exact.out.find("Genaue Prüfung: jedes Byte zurückgelesen\n"), std::string::npos) << exact.out;

    // With --exact the download sees the difference and writes the image again.
    const CliRun download = Cli({"-DOWNLOAD", "-NOERASE", "--exact", Com1(), "-230400", document});
    EXPECT_EQ(download.status, 0) << download.out << download.err;
    EXPECT_NE(download.out.find("Image 0x00000001 geschrieben\n"), std::string::npos) << download.out;

    const CliRun again = Cli({"-IMPEX", "-VERIFY", "--exact", Com1(), "-230400", document});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    // Once the panel matches, an exact download reads the image back and skips it.
    const CliRun skipped = Cli({"-DOWNLOAD", "-NOERASE", "--exact", Com1(), "-230400", document});
    EXPECT_EQ(skipped.status, 0) << skipped.out << skipped.err;
    EXPECT_NE(skipped.out.find("Image 0x00000001 ist bereits im Bediengerät (Byte für Byte zurückgelesen) und "
                               "wird nicht neu geschrieben\n"),
              std::string::npos)
        << skipped.out;
}

// The preloaded panel already holds this unchanged document, so the download skips the image,
// sends no write or erase, and still prints Ok.
TEST_F(CliTransferTest, RedownloadOfAnUnchangedDocumentWritesNothing) {
    const std::string document = ImportedDocument("again", {"--size", "100000"});
    StartPanel({"--preload", document});
    const CliRun download = Cli({"-DOWNLOAD", "-NOERASE", Com1(), "-230400", document});
    EXPECT_EQ(download.status, 0) << download.out << download.err;
    EXPECT_NE(download.out.find("Image 0x00000001 ist bereits im Bediengerät und wird nicht neu geschrieben\n"),
              std::string::npos)
        << download.out;
    EXPECT_NE(download.out.find("Ok\n"), std::string::npos);
    sim.Stop();
    EXPECT_EQ(sim.ReportNumber("requests_write"), 0);
    EXPECT_EQ(sim.ReportNumber("requests_erase"), 0);
}

TEST_F(CliTransferTest, IdentifyAndVerifyUsage) {
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    // Each case pairs arguments with a text its usage message must contain.
    const std::vector<Case> cases = {
        {{"-IDENTIFY"}, "brauchen -IMPEX davor"},
        {{"-VERIFY", dir.File("x.img")}, "brauchen -IMPEX davor"},
        {{"-IMPEX", "-VERIFY"}, "Dateinamen"},
        {{"-IMPEX", "-IDENTIFY", dir.File("x.img")}, "nimmt keinen Dateinamen"},
        {{"-IMPEX", "-INFO", dir.File("x.img"), "--json"}, "--json"},
        {{"-IMPEX", "-IDENTIFY", "--exact"}, "--exact gehört zu"},
        {{"-DOWNLOAD", dir.File("x.img"), "--exact"}, "braucht -NOERASE"},
    };
    for (const Case& c : cases) {
        const CliRun run = Cli(c.args);
        // Every case must exit with status 2; the last argument shows which case failed.
        EXPECT_EQ(run.status, 2) << c.args.back() << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

TEST_F(CliTransferTest, ListPortsShowsTheMapping) {
    // A mapping given alone exits 0 and is still shown by the next run's --list-ports.
    EXPECT_EQ(Cli({"-COM2=/dev/tarnwick-test-none"}).status, 0);
    const CliRun list = Cli({"--list-ports"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("Serielle Geräte:"), std::string::npos);
    // COM1 keeps /dev/ttyS0, and a mapped device that does not exist is marked as missing.
    EXPECT_NE(list.out.find("COM1 = /dev/ttyS0"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("COM2 = /dev/tarnwick-test-none  (nicht vorhanden)"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::testing
