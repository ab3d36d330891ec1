// tarnwick-cli with a panel behind a serial device server inside TLS: a real
// stunnel on 127.0.0.1 that requires a client certificate from the plant's
// CA, in front of a real ser2net (telnet(rfc2217) on 127.0.0.1) in front of
// panelsim's pseudo-terminal, COM1 named rfc2217+tls://127.0.0.1:PORT; and
// each refusal of a TLS connection with its own words, at once.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>

#include "cli_fixture.h"
#include "ser2net_process.h"
#include "stunnel_process.h"
#include "test_certificates.h"

namespace tarnwick::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Tools are checked in the order ser2net, stunnel, openssl, and only the first missing one is
// recorded. *missing is only ever written, never cleared, so callers must pass an empty string.
bool ToolsPresent(std::string* missing) {
    if (Ser2net::Program().empty()) *missing = "ser2net";
    else if (Stunnel::Program().empty()) *missing = "stunnel4";
    else if (!TestCertificates::OpensslPresent()) *missing = "openssl";
    return missing->empty();
}

// Fixture that chains stunnel in front of ser2net in front of the simulated panel. It also makes a
// fresh set of test certificates in each test's folder.
class TlsCliTest : public CliTransferTest {
protected:
    // After the base SetUp, the test skips if a tool is missing. Certificate creation must then
    // succeed, and its log is attached to the assertion on failure.
    void SetUp() override {
        CliTransferTest::SetUp();
        if (IsSkipped()) return;
        std::string missing;
        if (!ToolsPresent(&missing)) GTEST_SKIP() << missing << " is not installed (scripts/bootstrap)";
        ASSERT_TRUE(certificates.Make(dir.Path())) << ReadText(dir.File("certificates.log"));
    }
    // ser2net must run first because both stunnel services forward to ser2net.Port(). The "panel"
    // service gets the plant CA in its fourth field. The "pinned" service leaves that field empty.
    void StartServers() {
        ASSERT_TRUE(ser2net.Start(dir.Path(), sim.Path())) << ReadText(dir.File("ser2net.log"));
        // The same server behind a self-signed certificate, for a pin.
        ASSERT_TRUE(stunnel.Start(dir.Path(), {{"panel", certificates.File("server.crt"),
                                                certificates.File("server.key"),
                                                certificates.File("plant-ca.crt"), ser2net.Port()},
                                               {"pinned", certificates.File("selfsigned.crt"),
                                                certificates.File("selfsigned.key"), "", ser2net.Port()}}))
            << ReadText(dir.File("stunnel.log"));
    }
    // The URL of the "panel" service, the one that checks certificates against the CA.
    std::string Url() const { return "rfc2217+tls://127.0.0.1:" + std::to_string(stunnel.Port("panel")); }
    // The plant's CA and our certificate, as the settings hold them.
    void StoreTlsSettings() {
        // The settings file is opened in append mode, so existing settings stay. Each call appends
        // another [TLS] section, so a test calls it only once.
        fs::create_directories(dir.File("config/Valdore"));
        std::ofstream ini(dir.File("config/Valdore/Tarnwick.ini"), std::ios::app);
        ini << "[TLS]\nCA_FILE=" << certificates.File("plant-ca.crt") << "\nCERT_FILE="
            << certificates.File("client.crt") << "\nKEY_FILE=" << certificates.File("client.key") << "\n";
    }

    TestCertificates certificates;
    Ser2net ser2net;  // stopped before the panel behind it
    Stunnel stunnel;  // and before the server behind it
};

// The same six-tokens-per-row scan as in the plain-TCP test. It returns "size checksum" for image
// 0x00000001, or an empty string.
std::string DataPart(const std::string& table) {
    std::istringstream in(table);
    std::string nr, id, size, address, checksum, packed;
    while (in >> nr >> id >> size >> address >> checksum >> packed)
        if (id == "0x00000001") return size + " " + checksum;
    return {};
}

TEST_F(TlsCliTest, DownloadIdentifyVerifyUploadInsideTlsLeaveTheFlashOfALocalRun) {
    const std::string document = ImportedDocument("remote", {"--size", "60000", "--data", "random"});
    StartPanel({"--dump", dir.File("local.bin")});
    // The local reference download uses the panel's own pseudo-terminal, with no network in
    // between.
    const CliRun local = Cli({"-IMPEX", "-DOWNLOAD", Com1(), "-230400", document});
    ASSERT_EQ(local.status, 0) << local.out << local.err;
    sim.Stop();

    StartPanel({"--dump", dir.File("remote.bin")});
    StartServers();
    // The download gives no --tls options. The CA, client certificate and key therefore come only
    // from the settings stored here.
    StoreTlsSettings();
    const CliRun download = Cli({"-IMPEX", "-DOWNLOAD", "-COM1=" + Url(), "-230400", document});
    EXPECT_EQ(download.status, 0) << download.out << download.err;
    EXPECT_NE(download.out.find("Ok\n"), std::string::npos) << download.out;
    // Said once per command, before the panel's description.
    const std::string note = "Verbindung zu 127.0.0.1 Port " + std::to_string(stunnel.Port("panel")) +
                             " verschlüsselt (TLSv1.3, ";
    // The later finds start at "at", so the certificate subject and the CA-file phrase must come
    // after the note.
    const auto at = download.out.find(note);
    ASSERT_NE(at, std::string::npos) << download.out;
    EXPECT_NE(download.out.find("das Zertifikat des Servers lautet auf Panel server hall 3, gültig bis ", at),
              std::string::npos);
    EXPECT_NE(download.out.find(", geprüft gegen die CA-Datei " + certificates.File("plant-ca.crt") + "\n", at),
              std::string::npos);
    // Searching again from at + 1 must find nothing, which proves the note appears only once.
    EXPECT_EQ(download.out.find(note, at + 1), std::string::npos) << download.out;
    EXPECT_LT(at, download.out.find("Operator Panel Typ:"));

    // A self-signed certificate is taken by its pin instead of a CA.
    const std::string pinned = "rfc2217+tls://127.0.0.1:" + std::to_string(stunnel.Port("pinned"));
    // COM2 points to the "pinned" service. --tls-pin with the self-signed certificate's pin is
    // given instead of a CA.
    const CliRun identify = Cli({"-IMPEX", "-IDENTIFY", "-COM2=" + pinned, "-230400", "--tls-pin",
                                 certificates.Pin("selfsigned")});
    EXPECT_EQ(identify.status, 0) << identify.out << identify.err;
    EXPECT_NE(identify.out.find("Images im Bediengerät: 1\n"), std::string::npos) << identify.out;
    EXPECT_NE(identify.out.find("das Zertifikat des Servers lautet auf ds-hall3, gültig bis "), std::string::npos)
        << identify.out;
    EXPECT_NE(identify.out.find(", geprüft gegen den Pin\n"), std::string::npos) << identify.out;
    // COM1 still leads to the CA-checked port in the settings.
    const CliRun verify = Cli({"-IMPEX", "-VERIFY", "-COM1", "-230400", document});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("Image 0x00000001: gleich\n"), std::string::npos) << verify.out;
    const std::string uploaded = dir.File("uploaded.img");
    const CliRun upload = Cli({"-IMPEX", "-UPLOAD", "-CE", "-COM1", "-230400", uploaded});
    EXPECT_EQ(upload.status, 0) << upload.out << upload.err;
    // This guard stops the comparison below from passing on two empty results.
    EXPECT_FALSE(DataPart(Parts(document)).empty());
    EXPECT_EQ(DataPart(Parts(uploaded)), DataPart(Parts(document)));

    // ser2net's own TLS accepter, with its own rule for clients.
    stunnel.Stop();
    ser2net.Stop();
    // A separate folder keeps this instance's files apart from the first ser2net's; its log is
    // read from own-tls/ser2net.log.
    fs::create_directories(dir.File("own-tls"));
    ASSERT_TRUE(ser2net.Start(dir.File("own-tls"), sim.Path(), certificates.Ser2netTlsAccepter(),
                              certificates.Ser2netTlsOptions()))
        << ReadText(dir.File("own-tls/ser2net.log"));
    // COM3 points directly at ser2net's TLS port, and --tls-cert names the service certificate.
    const CliRun own = Cli({"-IMPEX", "-IDENTIFY", "-COM3=rfc2217+tls://127.0.0.1:" + std::to_string(ser2net.Port()),
                            "-230400", "--tls-cert", certificates.File("service.crt")});
    EXPECT_EQ(own.status, 0) << own.out << own.err;
    EXPECT_NE(own.out.find("Images im Bediengerät: 1\n"), std::string::npos) << own.out;

    // The panel's violations and flash dump are checked only after ser2net and the panel have
    // stopped.
    ser2net.Stop();
    sim.Stop();
    EXPECT_EQ(sim.ReportNumber("violations"), 0);
    const Bytes flash = ReadBytes(dir.File("remote.bin"));
    ASSERT_FALSE(flash.empty());
    EXPECT_TRUE(flash == ReadBytes(dir.File("local.bin"))) << "the flash differs from a local download's";
}

// Nothing is stored in the settings here, so the CA, certificate and key are all passed on the
// command line.
TEST_F(TlsCliTest, CtrlCInsideTlsCancels) {
    const std::string document = ImportedDocument("big", {"--size", "300000", "--data", "random"});
    StartPanel({"--throttle"});
    StartServers();
    const CliRun download =
        Cli({"-DOWNLOAD", "-COM1=" + Url(), "-115200", "--tls-ca", certificates.File("plant-ca.crt"), "--tls-cert",
             certificates.File("client.crt"), "--tls-key", certificates.File("client.key"), document},
            "Daten werden transferiert");
    EXPECT_EQ(download.status, 1) << download.out << download.err;
    EXPECT_NE(download.out.find("Der Vorgang wurde vom Anwender abgebrochen\n"), std::string::npos)
        << download.out;
    EXPECT_NE(download.out.find("Transfer abgebrochen \n"), std::string::npos);
}

// The device behind ser2net disappears at the second write request.
TEST_F(TlsCliTest, AConnectionDroppedInsideTlsEndsAtOnceAsAPlainOneDoes) {
    const std::string document = ImportedDocument("small", {"--size", "20000"});
    // The server's own device goes away at the second write request.
    StartPanel({"--fault", "vanish@write:2"});
    StartServers();
    StoreTlsSettings();
    const CliRun download = Cli({"-DOWNLOAD", "-COM1=" + Url(), "-115200", document});
    EXPECT_EQ(download.status, 1) << download.out << download.err;
    // The message names stunnel's "panel" port, not ser2net's, because that is the only address
    // the CLI connects to.
    EXPECT_NE(download.out.find("Schnittstelle COM1 (" + Url() + "): Verbindung zu 127.0.0.1 Port " +
                                std::to_string(stunnel.Port("panel")) +
                                " unterbrochen\nFehler im Schnittstellentreiber\n"),
              std::string::npos)
        << download.out;
    EXPECT_NE(download.out.find("Transfer abgebrochen \n"), std::string::npos);
}

// ---- the refusals: one stunnel with a service per faulty certificate, and a
// plain ser2net, made once for the table.

struct Refusal {
    // Used as the test name suffix through the instantiation's name lambda.
    const char* name;
    const char* service;  // stunnel's service, "plain" for ser2net's Telnet port, "own-tls" for its TLS one
    const char* scheme;
    std::vector<std::string> options;  // {ca}, {client}, {stranger}, {open-key}, {pin:NAME} stand for files
    const char* reason;  // {port}: the TCP port, {dir}: the certificates' folder
};

// The stunnel services, both ser2net instances, the certificates and a pseudo-terminal are built
// once for the whole suite and shared by every case.
class TlsRefusalTest : public CliTransferTest, public ::testing::WithParamInterface<Refusal> {
protected:
    // Each failed step returns early. If tools are missing, shared_ stays null and SetUp skips. If
    // a later step fails, ready stays false and SetUp fails with the logs.
    static void SetUpTestSuite() {
        std::string missing;
        if (!ToolsPresent(&missing)) return;
        shared_ = std::make_unique<Shared>();
        Shared& s = *shared_;
        if (!s.certificates.Make(s.folder.Path())) return;
        // A key file as a careless copy leaves it.
        fs::copy_file(s.certificates.File("client.key"), s.folder.File("open.key"));
        ::chmod(s.folder.File("open.key").c_str(), 0644);
        // The suite opens its own pseudo-terminal master and uses no panel simulator. grantpt and
        // unlockpt must succeed before the slave device named by ptsname can be opened.
        s.pty = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (s.pty < 0 || ::grantpt(s.pty) != 0 || ::unlockpt(s.pty) != 0) return;
        // Both ser2net instances get the same slave device path.
        if (!s.ser2net.Start(s.folder.Path(), ::ptsname(s.pty))) return;
        fs::create_directories(s.folder.File("own-tls"));
        if (!s.ownTls.Start(s.folder.File("own-tls"), ::ptsname(s.pty), s.certificates.Ser2netTlsAccepter(),
                            s.certificates.Ser2netTlsOptions()))
            return;
        // Nothing gets through to the port behind the refusing services.
        const std::uint16_t nowhere = FreeLoopbackPort();
        // Shorthand that maps a certificate file name to its path inside the shared folder.
        const auto c = [&](const std::string& name) { return s.certificates.File(name); };
        const std::string ca = c("plant-ca.crt");
        // ready becomes true only if this last step succeeds. Every service forwards to the unused
        // port. Only "verified" has the CA in its fourth field.
        s.ready = s.stunnel.Start(
            s.folder.Path(), {{"verified", c("server.crt"), c("server.key"), ca, nowhere},
                              {"expired", c("expired.crt"), c("expired.key"), "", nowhere},
                              {"notyet", c("notyet.crt"), c("notyet.key"), "", nowhere},
                              {"othername", c("othername.crt"), c("othername.key"), "", nowhere},
                              {"untrusted", c("untrusted.crt"), c("untrusted.key"), "", nowhere},
                              {"selfsigned", c("selfsigned.crt"), c("selfsigned.key"), "", nowhere}});
    }
    // Resetting the pointer runs ~Shared, which stops the servers and closes the pseudo-terminal.
    static void TearDownTestSuite() { shared_.reset(); }
    // shared_ is null only when ToolsPresent failed. Any other setup failure reaches the
    // assertion, with the certificate and stunnel logs attached.
    void SetUp() override {
        CliTransferTest::SetUp();
        if (IsSkipped()) return;
        if (!shared_) GTEST_SKIP() << "ser2net, stunnel4 or openssl is not installed (scripts/bootstrap)";
        ASSERT_TRUE(shared_->ready) << ReadText(shared_->folder.File("certificates.log"))
                                    << ReadText(shared_->folder.File("stunnel.log"));
    }

    // The destructor stops stunnel, then the TLS ser2net, then the plain ser2net, and closes the
    // pseudo-terminal master last.
    struct Shared {
        TempFolder folder;
        TestCertificates certificates;
        Ser2net ser2net;
        Ser2net ownTls;  // ser2net's own TLS accepter
        Stunnel stunnel;
        // -1 means no pseudo-terminal was opened, so the destructor closes nothing.
        int pty = -1;
        bool ready = false;
        ~Shared() {
            stunnel.Stop();
            ownTls.Stop();
            ser2net.Stop();
            if (pty >= 0) ::close(pty);
        }
    };
    static std::unique_ptr<Shared> shared_;
};
std::unique_ptr<TlsRefusalTest::Shared> TlsRefusalTest::shared_;

// Each search resumes after the inserted text, so that text is never searched again. For example,
// "{dir}/a {dir}/b" with "/tmp/x" becomes "/tmp/x/a /tmp/x/b".
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

TEST_P(TlsRefusalTest, EndsAtOnceWithItsReasonAndTheMessageOfAnUnavailablePort) {
    const Refusal& r = GetParam();
    const Shared& s = *shared_;
    const std::string service = r.service;
    // "plain" and "own-tls" pick the two ser2net ports; any other name is looked up as a stunnel
    // service.
    const std::uint16_t port = service == "plain"     ? s.ser2net.Port()
                               : service == "own-tls" ? s.ownTls.Port()
                                                      : s.stunnel.Port(service);
    const std::string url = std::string(r.scheme) + "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> args = {"-IMPEX", "-IDENTIFY", "-COM1=" + url};
    // Each option is copied, so replacing placeholders never changes the shared table.
    for (std::string option : r.options) {
        if (option.rfind("{pin:", 0) == 0) {
            // substr(5, size - 6) removes "{pin:" and "}". For "{pin:server}", which has 12
            // characters, it yields "server", and that certificate's pin becomes the option.
            option = s.certificates.Pin(option.substr(5, option.size() - 6));
        } else {
            ReplaceAll(option, "{ca}", s.certificates.File("plant-ca.crt"));
            ReplaceAll(option, "{dir}", s.folder.Path());
        }
        args.push_back(option);
    }
    const CliRun identify = Cli(args);
    EXPECT_EQ(identify.status, 1) << identify.out << identify.err;
    // Some reasons end in "\n" and must match the whole line. Others, such as the pin or rejection
    // texts, stop early and only fix the line's beginning.
    std::string reason = r.reason;
    ReplaceAll(reason, "{port}", std::to_string(port));
    ReplaceAll(reason, "{dir}", s.folder.Path());
    const std::string line = "Schnittstelle COM1 (" + url + "): " + reason;
    const auto at = identify.out.find(line);
    EXPECT_NE(at, std::string::npos) << identify.out;
    // The search starts at the reason line, so "Ausgewählte Schnittstelle ist nicht verfügbar"
    // must come after it.
    EXPECT_NE(identify.out.find("Ausgewählte Schnittstelle ist nicht verfügbar\n", at), std::string::npos)
        << identify.out;
}

// The CA, client certificate and client key options, with {ca} and {dir} filled in per case.
const std::vector<std::string> kOurs = {"--tls-ca", "{ca}", "--tls-cert", "{dir}/client.crt", "--tls-key",
                                        "{dir}/client.key"};

// Each case runs the CLI once against the suite's shared servers. Case names become test names
// through the lambda.
INSTANTIATE_TEST_SUITE_P(
    Refusals, TlsRefusalTest,
    ::testing::Values(
        Refusal{"NotTrusted", "untrusted", "rfc2217+tls://", kOurs,
                "dem Zertifikat von 127.0.0.1 Port {port} wird nicht vertraut (ausgestellt von stranger-ca)\n"},
        Refusal{"OtherName", "othername", "rfc2217+tls://", kOurs,
                "das Zertifikat von 127.0.0.1 Port {port} lautet auf panel-server-7.example.org, nicht auf "
                "127.0.0.1\n"},
        Refusal{"Expired", "expired", "rfc2217+tls://", kOurs,
                "das Zertifikat von 127.0.0.1 Port {port} ist am 2020-02-01 00:00 UTC abgelaufen\n"},
        Refusal{"NotYetValid", "notyet", "rfc2217+tls://", kOurs,
                "das Zertifikat von 127.0.0.1 Port {port} gilt erst ab 2099-01-01 00:00 UTC\n"},
        Refusal{"NotThePinnedOne", "selfsigned", "rfc2217+tls://", {"--tls-pin", "{pin:server}"},
                "das Zertifikat von 127.0.0.1 Port {port} ist nicht das festgelegte (sein Pin ist SHA256:"},
        Refusal{"NoClientCertificate", "verified", "rfc2217+tls://", {"--tls-ca", "{ca}"},
                "127.0.0.1 Port {port} verlangt ein Client-Zertifikat, und keines ist eingestellt"},
        Refusal{"ClientCertificateRejected", "verified", "rfc2217+tls://",
                {"--tls-ca", "{ca}", "--tls-cert", "{dir}/stranger.crt", "--tls-key", "{dir}/stranger.key"},
                "127.0.0.1 Port {port} hat unser Client-Zertifikat abgewiesen ("},
        Refusal{"ClientNotKnownToSer2net", "own-tls", "rfc2217+tls://", kOurs,
                "127.0.0.1 Port {port} hat unser Client-Zertifikat abgewiesen ("},
        Refusal{"KeyReadableByOthers", "verified", "rfc2217+tls://",
                {"--tls-ca", "{ca}", "--tls-cert", "{dir}/client.crt", "--tls-key", "{dir}/open.key"},
                "die Schlüsseldatei {dir}/open.key (0644) ist für andere lesbar; nur ihr Eigentümer darf sie lesen "
                "(chmod 600)\n"},
        Refusal{"PlainToATlsPort", "verified", "rfc2217://", {},
                "127.0.0.1 Port {port} setzt die Verbindung bei den ersten Telnet-Bytes zurück, wie es ein "
                "TLS-Server tut: ist er einer, als rfc2217+tls://127.0.0.1:{port} angeben\n"},
        Refusal{"TlsToAPlainPort", "plain", "rfc2217+tls://", kOurs,
                "127.0.0.1 Port {port} antwortet nicht mit TLS (ein Port ohne Verschlüsselung? dann als "
                "rfc2217://127.0.0.1:{port} angeben)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick::testing
