// tarnwick-cli with a panel behind a serial device server: a real ser2net on
// 127.0.0.1 (telnet(rfc2217) accepter) in front of panelsim's pseudo-terminal,
// COM1 named rfc2217://127.0.0.1:PORT.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "cli_fixture.h"
#include "ser2net_process.h"

namespace tarnwick::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fixture that puts a real ser2net process between the CLI and the simulated panel. StartServer
// passes sim.Path() to the server, so each test calls StartPanel before StartServer.
class RemoteCliTest : public CliTransferTest {
protected:
    // The base SetUp runs first. If it already skipped the test, the fixture returns, so only one
    // skip is reported. A missing ser2net program skips the test instead of failing it.
    void SetUp() override {
        CliTransferTest::SetUp();
        if (IsSkipped()) return;
        if (Ser2net::Program().empty()) GTEST_SKIP() << "ser2net is not installed (scripts/bootstrap)";
    }
    // On failure, the server's own log is appended to the assertion message, so a ser2net start
    // error shows in the test output.
    void StartServer() {
        ASSERT_TRUE(server.Start(dir.Path(), sim.Path())) << ReadText(dir.File("ser2net.log"));
    }
    // The "-COM1=URL" form stores the device server as COM1. Later runs that pass plain "-COM1"
    // depend on that stored setting.
    std::string Remote() const { return "-COM1=" + server.Url(); }
    // The log line that names the port, its device and the reason.
    std::string ProblemLine(const std::string& url, const std::string& reason) const {
        return "Schnittstelle COM1 (" + url + "): " + reason + "\n";
    }
    // The server's TCP port as decimal text, used to build the expected messages.
    std::string Port() const { return std::to_string(server.Port()); }

    // As a member of the derived fixture, it is destroyed before any member of CliTransferTest.
    Ser2net server;  // stopped before the panel behind it
};

// The image part's size and checksum in an -INFO table.
std::string DataPart(const std::string& table) {
    // The table is read six whitespace-separated tokens at a time, so each row must have exactly
    // six fields to stay aligned. For a row "1 0x00000001 60000 0x0 abc 1" the result is "60000
    // abc".
    std::istringstream in(table);
    std::string nr, id, size, address, checksum, packed;
    while (in >> nr >> id >> size >> address >> checksum >> packed)
        if (id == "0x00000001") return size + " " + checksum;
    // An empty result means no row has id 0x00000001. The test checks for this so that a
    // comparison of two empty strings cannot pass.
    return {};
}

// A local download produces the reference flash dump. The same document then goes through ser2net
// to a fresh panel, and the two dumps must match byte for byte.
TEST_F(RemoteCliTest, DownloadIdentifyVerifyUploadThroughADeviceServerLeaveTheFlashOfALocalRun) {
    const std::string document = ImportedDocument("remote", {"--size", "200000", "--data", "random"});
    StartPanel({"--dump", dir.File("local.bin")});
    const CliRun local = Cli({"-DOWNLOAD", Com1(), "-115200", document});
    ASSERT_EQ(local.status, 0) << local.out << local.err;
    // The first panel is stopped so that the second one starts empty and writes its own dump file.
    sim.Stop();

    StartPanel({"--dump", dir.File("remote.bin")});
    StartServer();
    const CliRun download = Cli({"-DOWNLOAD", Remote(), "-115200", document});
    EXPECT_EQ(download.status, 0) << download.out << download.err;
    EXPECT_NE(download.out.find("Operator Panel Typ:\tKV40\n"), std::string::npos) << download.out;
    EXPECT_NE(download.out.find("Ok\n"), std::string::npos);

    // COM1 now leads to the server in the settings.
    const CliRun identify = Cli({"-IMPEX", "-IDENTIFY", "-COM1", "-230400"});
    EXPECT_EQ(identify.status, 0) << identify.out << identify.err;
    EXPECT_NE(identify.out.find("Images im Bediengerät: 1\n"), std::string::npos) << identify.out;
    const CliRun verify = Cli({"-IMPEX", "-VERIFY", "-COM1", "-230400", document});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("Image 0x00000001: gleich\n"), std::string::npos) << verify.out;
    const std::string uploaded = dir.File("uploaded.img");
    const CliRun upload = Cli({"-IMPEX", "-UPLOAD", "-CE", "-COM1", "-230400", uploaded});
    EXPECT_EQ(upload.status, 0) << upload.out << upload.err;
    // Without this guard, two documents that both lack the data part would compare equal on the
    // next line.
    EXPECT_FALSE(DataPart(Parts(document)).empty());
    EXPECT_EQ(DataPart(Parts(uploaded)), DataPart(Parts(document)));

    // The server is stopped before the panel behind it. The panel is stopped before its violation
    // count and dump are read.
    server.Stop();
    sim.Stop();
    EXPECT_EQ(sim.ReportNumber("violations"), 0);
    const Bytes flash = ReadBytes(dir.File("remote.bin"));
    ASSERT_FALSE(flash.empty());
    EXPECT_TRUE(flash == ReadBytes(dir.File("local.bin"))) << "the flash differs from a local download's";
}

// With a throttled panel and a 300000-byte document, the transfer is still running when it is
// cancelled. The test then expects exit status 1 and both cancel lines.
TEST_F(RemoteCliTest, CtrlCThroughADeviceServerCancels) {
    const std::string document = ImportedDocument("big", {"--size", "300000", "--data", "random"});
    StartPanel({"--throttle"});
    StartServer();
    // The second argument passes Cli the progress text "Daten werden transferiert".
    const CliRun download = Cli({"-DOWNLOAD", Remote(), "-115200", document}, "Daten werden transferiert");
    EXPECT_EQ(download.status, 1) << download.out << download.err;
    EXPECT_NE(download.out.find("Der Vorgang wurde vom Anwender abgebrochen\n"), std::string::npos)
        << download.out;
    EXPECT_NE(download.out.find("Transfer abgebrochen \n"), std::string::npos);
}

// A second TCP client occupies the ser2net port first. The CLI must then report the port as busy,
// quoting the server's own refusal text.
TEST_F(RemoteCliTest, AServerThatServesAnotherClientIsNotAvailable) {
    StartPanel({});
    StartServer();
    // Another client holds the port: connected, and greeted by the server.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The loopback address and the server's port, converted to network byte order with htonl and
    // htons.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(server.Port());
    ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    pollfd p{other, POLLIN, 0};
    // This waits up to 5000 ms until the socket has data to read, which is the server's greeting.
    // It ensures the other client really holds the port before the CLI connects.
    ASSERT_EQ(::poll(&p, 1, 5000), 1);

    // The other socket stays open during the CLI run and is closed only afterwards.
    const CliRun identify = Cli({"-IMPEX", "-IDENTIFY", Remote()});
    ::close(other);
    EXPECT_EQ(identify.status, 1) << identify.out << identify.err;
    EXPECT_NE(identify.out.find(ProblemLine(server.Url(), "127.0.0.1 Port " + Port() +
                                                              " bedient bereits einen anderen Client, der "
                                                              "Server meldet \"Port already in use \"")),
              std::string::npos)
        << identify.out;
    EXPECT_NE(identify.out.find("Ausgewählte Schnittstelle ist nicht verfügbar\n"), std::string::npos);
}

// The panel's device disappears at the second write request. The CLI must then stop at once, as it
// would for a removed adapter.
TEST_F(RemoteCliTest, AConnectionDroppedMidTransferEndsItAtOnceAsAPulledAdapter) {
    const std::string document = ImportedDocument("small", {"--size", "20000"});
    // The server's own device goes away at the second write request.
    StartPanel({"--fault", "vanish@write:2"});
    StartServer();
    const CliRun download = Cli({"-DOWNLOAD", Remote(), "-115200", document});
    EXPECT_EQ(download.status, 1) << download.out << download.err;
    // The problem line and "Fehler im Schnittstellentreiber" are concatenated, so they must appear
    // one right after the other.
    EXPECT_NE(download.out.find(ProblemLine(server.Url(), "Verbindung zu 127.0.0.1 Port " + Port() + " unterbrochen") +
                                "Fehler im Schnittstellentreiber\n"),
              std::string::npos)
        << download.out;
    EXPECT_NE(download.out.find("Transfer abgebrochen \n"), std::string::npos);
}

// Nothing is started on the port from FreeLoopbackPort, so the connection is expected to be
// refused.
TEST_F(RemoteCliTest, NothingListeningIsARefusedConnection) {
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    const CliRun identify = Cli({"-IMPEX", "-IDENTIFY", "-COM1=" + url});
    EXPECT_EQ(identify.status, 1) << identify.out << identify.err;
    EXPECT_NE(identify.out.find(ProblemLine(url, "127.0.0.1 Port " + url.substr(url.rfind(':') + 1) +
                                                     " weist die Verbindung ab") +
                                "Ausgewählte Schnittstelle ist nicht verfügbar\n"),
              std::string::npos)
        << identify.out;
}

TEST_F(RemoteCliTest, AnUnknownHostIsNotFound) {
    // In a network namespace of its own the lookup fails at once and asks
    // no name server of the machine's.
    if (::geteuid() != 0 || !fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "needs root for unshare -n";
    // The CLI runs through launcher under "unshare -n", which gives it a network namespace with no
    // outside connectivity.
    launcher = {"/usr/bin/unshare", "-n"};
    // The .invalid top-level domain is reserved and never resolves.
    const CliRun identify = Cli({"-IMPEX", "-IDENTIFY", "-COM1=rfc2217://panel-7.invalid:4001"});
    EXPECT_EQ(identify.status, 1) << identify.out << identify.err;
    EXPECT_NE(identify.out.find("Schnittstelle COM1 (rfc2217://panel-7.invalid:4001): Rechner panel-7.invalid "
                                "nicht gefunden"),
              std::string::npos)
        << identify.out;
    EXPECT_NE(identify.out.find("Ausgewählte Schnittstelle ist nicht verfügbar\n"), std::string::npos);
}

// The same log line for a local port that is not there.
TEST_F(RemoteCliTest, AMissingLocalDeviceIsNamedWithItsReason) {
    // The path lies inside the test folder and is never created, so the device does not exist.
    const std::string device = dir.File("ttyUSB7");
    const CliRun identify = Cli({"-IMPEX", "-IDENTIFY", "-COM1=" + device});
    EXPECT_EQ(identify.status, 1) << identify.out << identify.err;
    EXPECT_NE(identify.out.find(ProblemLine(device, "Gerät nicht vorhanden") +
                                "Ausgewählte Schnittstelle ist nicht verfügbar\n"),
              std::string::npos)
        << identify.out;
}

// status 0 means the URL is stored; status 2 means the CLI refused it as bad usage.
struct UrlCase {
    const char* name;
    const char* url;
    int status;
    const char* said;  // on stderr (usage) or in the port listing (accepted)
};
class RemoteUrlCliTest : public CliTransferTest, public ::testing::WithParamInterface<UrlCase> {};

// A refused URL must be echoed on stderr as "-COM2=URL: text". An accepted URL must appear in the
// port listing as "COM2 = URL  text".
TEST_P(RemoteUrlCliTest, IsStoredOrRefusedAsBadUsage) {
    const UrlCase& c = GetParam();
    const CliRun run = Cli({std::string("-COM2=") + c.url});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (c.status == 2) {
        EXPECT_NE(run.err.find(std::string("-COM2=") + c.url + ": " + c.said), std::string::npos) << run.err;
        return;
    }
    // A second run lists the ports, which shows that the first run stored the setting.
    const CliRun listing = Cli({"--list-ports"});
    EXPECT_NE(listing.out.find(std::string("COM2 = ") + c.url + "  " + c.said + "\n"), std::string::npos)
        << listing.out;
}

// The name lambda turns each case's name into the test name. GoogleTest requires these names to be
// unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Urls, RemoteUrlCliTest,
    ::testing::Values(
        UrlCase{"HostName", "rfc2217://ds-hall3:4001", 0, "(serieller Geräteserver, RFC 2217)"},
        UrlCase{"Ipv6", "rfc2217://[fd00::17]:4001", 0, "(serieller Geräteserver, RFC 2217)"},
        UrlCase{"Tls", "rfc2217+tls://ds-hall3:4433", 0, "(serieller Geräteserver, RFC 2217 in TLS)"},
        UrlCase{"Ipv6Zone", "rfc2217://[fe80::1%eth0]:4001", 0, "(serieller Geräteserver, RFC 2217)"},
        UrlCase{"TlsMissingPort", "rfc2217+tls://ds-hall3", 2, "the TCP port is missing (rfc2217+tls://HOST:PORT)"},
        UrlCase{"BadHost", "rfc2217://ds hall3:4001", 2, "\"ds hall3\" is not a host name or IPv4 address"},
        UrlCase{"BadPort", "rfc2217://ds-hall3:99999", 2, "\"99999\" is not a TCP port (1 to 65535)"},
        UrlCase{"MissingPort", "rfc2217://ds-hall3", 2, "the TCP port is missing (rfc2217://HOST:PORT)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick::testing
