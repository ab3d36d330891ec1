// The device-server kind of line under the serial port: addresses, the
// Telnet layer's treatment of every byte value, the set-up before the first
// byte, and each failure a technician meets, against an in-test Telnet peer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <numeric>

#include "app/error_codes.h"
#include "app/error_state.h"
#include "link/rfc2217_address.h"
#include "link/rfc2217_line.h"
#include "link/serial_port.h"
#include "link/tls_options.h"
#include "skipping_clock.h"
#include "telnet_peer.h"

namespace tarnwick::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One URL and what it should parse to. host, port and tls are compared only when valid is true,
// and tls defaults to false, so only the TLS rows set it.
struct AddressCase {
    const char* name;
    const char* url;
    bool valid;
    const char* host;
    std::uint16_t port;
    bool tls = false;
};

class RemotePortAddressTest : public ::testing::TestWithParam<AddressCase> {};

// Every URL in the table, even a rejected one, must count as a remote name. A rejection therefore
// has to come from ParseRemotePortName with its reason in why, not from being taken for a device
// path.
TEST_P(RemotePortAddressTest, AcceptsWhatAResolverCanReachAndNothingElse) {
    const AddressCase& c = GetParam();
    EXPECT_TRUE(IsRemotePortName(c.url));
    std::string why;
    const auto address = ParseRemotePortName(c.url, &why);
    // When the result does not match the table's validity, the parser's reason is streamed into
    // the failure message.
    ASSERT_EQ(address.has_value(), c.valid) << why;
    if (c.valid) {
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->tls, c.tls);
    } else {
        EXPECT_FALSE(why.empty());
    }
}

// The lambda turns each row's name field into the test name. The rows show the rules: "%25" in a
// zone becomes "%", giving fe80::1%eth0; one trailing dot is accepted but two are not; ports run
// from 1 to 65535, so 0 and 65536 fail; an IPv6 host needs brackets.
INSTANTIATE_TEST_SUITE_P(
    Urls, RemotePortAddressTest,
    ::testing::Values(AddressCase{"HostName", "rfc2217://ds-hall3.example.org:4001", true, "ds-hall3.example.org", 4001},
                      AddressCase{"SchemeInCapitals", "RFC2217://10.1.2.3:65535", true, "10.1.2.3", 65535},
                      AddressCase{"Ipv6", "rfc2217://[fe80::1:2]:4001", true, "fe80::1:2", 4001},
                      AddressCase{"Ipv6Loopback", "rfc2217://[::1]:1", true, "::1", 1},
                      AddressCase{"BlankInHost", "rfc2217://bad host:4001", false, "", 0},
                      AddressCase{"UnderscoreInHost", "rfc2217://panel_7:4001", true, "panel_7", 4001},
                      AddressCase{"TrailingDot", "rfc2217://ds-hall3.example.org.:4001", true, "ds-hall3.example.org.", 4001},
                      AddressCase{"TwoTrailingDots", "rfc2217://ds-hall3..:4001", false, "", 0},
                      AddressCase{"Ipv6Zone", "rfc2217://[fe80::1%eth0]:4001", true, "fe80::1%eth0", 4001},
                      AddressCase{"Ipv6ZoneAsInUrls", "rfc2217://[fe80::1%25eth0]:4001", true, "fe80::1%eth0", 4001},
                      AddressCase{"Ipv6EmptyZone", "rfc2217://[fe80::1%]:4001", false, "", 0},
                      AddressCase{"Ipv6ZoneWithBlank", "rfc2217://[fe80::1%eth 0]:4001", false, "", 0},
                      AddressCase{"Tls", "rfc2217+tls://ds-hall3:4433", true, "ds-hall3", 4433, true},
                      AddressCase{"TlsInCapitals", "RFC2217+TLS://[::1]:4433", true, "::1", 4433, true},
                      AddressCase{"TlsMissingPort", "rfc2217+tls://ds-hall3", false, "", 0},
                      AddressCase{"HyphenAtLabelStart", "rfc2217://-x.example.org:4001", false, "", 0},
                      AddressCase{"NoHost", "rfc2217://:4001", false, "", 0},
                      AddressCase{"Ipv4OutOfRange", "rfc2217://10.1.2.300:4001", false, "", 0},
                      AddressCase{"Ipv6WithoutBrackets", "rfc2217://::1:4001", false, "", 0},
                      AddressCase{"Ipv6NotAnAddress", "rfc2217://[fe80::zz]:4001", false, "", 0},
                      AddressCase{"MissingPort", "rfc2217://ds-hall3", false, "", 0},
                      AddressCase{"EmptyPort", "rfc2217://ds-hall3:", false, "", 0},
                      AddressCase{"Ipv6MissingPort", "rfc2217://[::1]", false, "", 0},
                      AddressCase{"PortZero", "rfc2217://ds-hall3:0", false, "", 0},
                      AddressCase{"PortTooLarge", "rfc2217://ds-hall3:65536", false, "", 0},
                      AddressCase{"PortNotANumber", "rfc2217://ds-hall3:40x1", false, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A single slash after the scheme does not make a remote name, and neither does a "+ssl" suffix. A
// device path parses to nothing.
TEST(RemotePortName, ADevicePathIsNoRemoteName) {
    EXPECT_FALSE(IsRemotePortName("/dev/ttyUSB0"));
    EXPECT_FALSE(IsRemotePortName("rfc2217:/x:1"));
    EXPECT_FALSE(IsRemotePortName("rfc2217+ssl://x:1"));
    EXPECT_FALSE(ParseRemotePortName("/dev/ttyUSB0").has_value());
}

// Any 127.x.y.z address counts as this machine, and so do ::1 and localhost in any case, with or
// without a trailing dot. A name that only begins with localhost does not, and neither does a
// link-local IPv6 address.
TEST(RemotePortName, OnlyThisMachineIsLoopback) {
    for (const char* host : {"localhost", "LOCALHOST.", "127.0.0.1", "127.1.2.3", "::1"})
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    for (const char* host : {"10.0.0.1", "localhost-panel", "fe80::1%eth0", "ds-hall3"})
        EXPECT_FALSE(IsLoopbackHost(host)) << host;
}

// The colon-separated hex form parses to a 32-byte digest, and TlsPinText turns that digest back
// into exactly the same text. A lowercase prefix, hex without colons and a base64 form are
// accepted too. Another algorithm, a short digest or a missing "SHA256:" prefix is rejected.
TEST(TlsPin, TakesTheFingerprintAsOpensslPrintsItOrInBase64) {
    std::string digest;
    const std::string hex =
        "SHA256:3F:1A:00:FF:3F:1A:00:FF:3F:1A:00:FF:3F:1A:00:FF:3F:1A:00:FF:3F:1A:00:FF:3F:1A:00:FF:3F:1A:00:FF";
    ASSERT_TRUE(ParseTlsPin(hex, &digest));
    EXPECT_EQ(digest.size(), 32u);
    EXPECT_EQ(TlsPinText(digest), hex);
    EXPECT_TRUE(ParseTlsPin("sha256:3f1a00ff3f1a00ff3f1a00ff3f1a00ff3f1a00ff3f1a00ff3f1a00ff3f1a00ff"));
    EXPECT_TRUE(ParseTlsPin("SHA256:PxoA/z8aAP8/GgD/PxoA/z8aAP8/GgD/PxoA/z8aAP8="));
    EXPECT_FALSE(ParseTlsPin("SHA1:3F:1A"));
    EXPECT_FALSE(ParseTlsPin("SHA256:3F:1A"));
    EXPECT_FALSE(ParseTlsPin("3f1a00ff3f1a00ff3f1a00ff3f1a00ff3f1a00ff3f1a00ff3f1a00ff3f1a00ff"));
}

// A port whose settings lead to a device server, on real time that skips
// what a wait would spend beyond a short grace.
class RemotePortTest : public ::testing::Test {
protected:
    // Error records live in one shared list. Clearing it before and after each test keeps earlier
    // records out of FirstError.
    void SetUp() override { ClearErrors(); }
    void TearDown() override {
        port.Close();
        ClearErrors();
    }
    // The resolver returns the URL for any index, so port 0 opens the device server instead of a
    // device path. The result is Open's return code, which is 0 on success.
    int OpenTo(const std::string& url, std::uint32_t rate = 115200) {
        port.SetPathResolver([url](int) { return url; });
        port.Configure(0, rate, kLinkQueueSize);
        return port.Open();
    }
    // Returns the function and code of the oldest pending record, or {0, 0} when there is none, so
    // a comparison with the expected pair fails with both values shown.
    static std::pair<std::uint32_t, std::uint32_t> FirstError() {
        const auto pending = PendingErrors();
        if (pending.empty()) return {0, 0};
        return {pending.front().function, pending.front().code};
    }

    // Declared before port because port is built with a reference to it, and members are
    // initialised in the order they are declared.
    SkippingClock clock{300, 300};
    SerialPort port{clock};
};

TEST_F(RemotePortTest, EveryByteValueCrossesTheTelnetLayerBothWays) {
    TelnetPeer peer({});
    ASSERT_EQ(OpenTo(peer.Url()), 0) << port.TakeProblem();
    // Every value once, then a run of 0xFF long enough to be cut anywhere.
    Bytes sent(256);
    // Fills in 0 to 255 once each, which includes 0xFF, the Telnet command byte, and 0x0D.
    std::iota(sent.begin(), sent.end(), 0);
    sent.insert(sent.end(), 300, 0xFF);
    // Puts 0xFF in front of 0xF0 and 0xFA, and CR in front of NUL and LF. A Telnet layer treats
    // these sequences specially unless it escapes or runs in binary mode.
    sent.insert(sent.end(), {0x00, 0xFF, 0xF0, 0xFF, 0xFA, 0x0D, 0x00, 0x0D, 0x0A});
    ASSERT_EQ(port.Write(sent.data(), static_cast<std::uint16_t>(sent.size())), 0);
    Bytes back(sent.size());
    ASSERT_EQ(port.Read(back.data(), static_cast<std::uint16_t>(back.size()), 0), 0);
    EXPECT_EQ(back, sent);
    // The peer echoes what it receives. This checks both that the server side got the bytes
    // unchanged and that the echo came back unchanged.
    EXPECT_EQ(peer.Data(), sent);
    EXPECT_EQ(port.QueueStatus(1, 1), 0);
    EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(RemotePortTest, TheLineIsSetUpAndAcknowledgedBeforeTheFirstByte) {
    TelnetPeer peer({});
    ASSERT_EQ(OpenTo(peer.Url(), 9600), 0);
    const std::uint8_t b = 0xAA;
    ASSERT_EQ(port.Write(&b, 1), 0);
    const auto commands = peer.Commands();
    ASSERT_GE(commands.size(), 5u);
    // The rate goes as four big-endian bytes: 0x25 × 256 + 0x80 = 9472 + 128 = 9600.
    EXPECT_EQ(commands[0], (Bytes{1, 0x00, 0x00, 0x25, 0x80}));  // SET-BAUDRATE 9600
    EXPECT_EQ(commands[1], (Bytes{2, 8}));                         // SET-DATASIZE 8
    EXPECT_EQ(commands[2], (Bytes{3, 1}));                         // SET-PARITY NONE
    EXPECT_EQ(commands[3], (Bytes{4, 1}));                         // SET-STOPSIZE 1
    EXPECT_EQ(commands[4], (Bytes{5, 1}));                         // SET-CONTROL no flow control
    // Each command was recorded at data position 0, which means it reached the peer before the
    // written byte.
    for (std::size_t at : peer.CommandPositions()) EXPECT_EQ(at, 0u);
}

TEST_F(RemotePortTest, APurgeDropsWhatWasOnItsWayBeforeIt) {
    TelnetPeer peer({});
    ASSERT_EQ(OpenTo(peer.Url()), 0);
    const Bytes stale(40, 0x55), fresh = {1, 2, 3};
    // The 40 stale bytes are echoed back by the peer. The purge has to discard them both on the
    // local side and through the server's purge command.
    ASSERT_EQ(port.Write(stale.data(), static_cast<std::uint16_t>(stale.size())), 0);
    port.Purge();
    ASSERT_EQ(port.Write(fresh.data(), 3), 0);
    Bytes back(3);
    ASSERT_EQ(port.Read(back.data(), 3, 0), 0);
    EXPECT_EQ(back, fresh);
    const auto commands = peer.Commands();
    // The last command is PURGE-DATA with value 3, so the purge covered both queues and was the
    // last thing sent to the server.
    EXPECT_EQ(commands.back(), (Bytes{12, 3}));  // PURGE-DATA, both queues
}

TEST_F(RemotePortTest, LineErrorsTheServerNotifiesAreCounted) {
    TelnetPeer::Behaviour behaviour;
    behaviour.lineStateAfterSetup = 0x08 | 0x10 | 0x01;  // framing error, break (and data ready)
    TelnetPeer peer(behaviour);
    ASSERT_EQ(OpenTo(peer.Url()), 0);
    const std::uint8_t b = 0;
    ASSERT_EQ(port.Write(&b, 1), 0);
    ASSERT_EQ(port.Read(const_cast<std::uint8_t*>(&b), 1, 0), 0);
    // Only the framing error and the break count, so the total is 2. The data-ready bit is not a
    // line error.
    EXPECT_EQ(port.LineErrors(), 2u);
}

// A listening port whose queue is full: the connection is never answered.
class Unanswered {
public:
    // BindLoopback fills in the bound address. Its port is stored in network byte order, hence
    // ntohs. The single connection from queued_ then fills the backlog of 0.
    Unanswered() {
        sockaddr_in a{};
        listener_ = BindLoopback(&a);
        ::listen(listener_, 0);
        port_ = ntohs(a.sin_port);
        queued_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(queued_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Unanswered() {
        ::close(queued_);
        ::close(listener_);
    }
    std::uint16_t Port() const { return port_; }

private:
    int listener_ = -1, queued_ = -1;
    std::uint16_t port_ = 0;
};

// target picks where the URL points: Peer is the TelnetPeer, Closed is a port expected to have no
// listener, Full is the Unanswered listener, and Malformed is a URL with no port at all.
struct FailureCase {
    const char* name;
    TelnetPeer::Behaviour peer;
    enum Target { Peer, Closed, Full, Malformed } target;
    std::uint32_t code;   // the port's first record, of function 0x47
    const char* reason;   // in the log line, after "Schnittstelle COM1 (URL): "
};

class RemoteOpenFailureTest : public RemotePortTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RemoteOpenFailureTest, EndsAtOnceNamingHostPortAndReason) {
    const FailureCase& c = GetParam();
    TelnetPeer peer(c.peer);
    // Built for every case, even when unused, so its listener exists whenever a Full case needs
    // it.
    Unanswered full;
    std::uint16_t tcpPort = peer.Port();
    if (c.target == FailureCase::Closed) tcpPort = FreeLoopbackPort();
    if (c.target == FailureCase::Full) tcpPort = full.Port();
    const std::string url = c.target == FailureCase::Malformed
                                ? std::string("rfc2217://127.0.0.1")
                                : "rfc2217://127.0.0.1:" + std::to_string(tcpPort);
    EXPECT_EQ(OpenTo(url), 2);
    EXPECT_FALSE(port.IsOpen());
    // Cases where the server cannot be used give kErrorPortUnavailable. Cases where a setting or
    // binary mode is not taken give kErrorPortSetup.
    EXPECT_EQ(FirstError(), std::make_pair(0x47u, c.code));
    std::string reason = c.reason;
    // Each "{port}" is replaced with the TCP port actually used, so "Port {port}" with port 4001
    // becomes "Port 4001". The search restarts from the beginning each time, which ends because
    // the replacement contains no "{port}".
    for (auto at = reason.find("{port}"); at != std::string::npos; at = reason.find("{port}"))
        reason.replace(at, 6, std::to_string(tcpPort));
    EXPECT_EQ(port.TakeProblem(), "Schnittstelle COM1 (" + url + "): " + reason + "\r\n");
    EXPECT_EQ(port.TakeProblem(), "") << "shown once";
}

// Starts from the default Behaviour and applies one change. A row's captureless lambda converts to
// this function pointer, so each row can set its fields inline.
TelnetPeer::Behaviour Peer(void (*change)(TelnetPeer::Behaviour&)) {
    TelnetPeer::Behaviour b;
    change(b);
    return b;
}

// The rows show how reasons are built. A rate answered as 9600 when 115200 was asked is shown as
// "115200 -> 9600". In the quoted server text, the CR LF at the end of the line appears as a
// single space. A TLS-looking reply suggests the rfc2217+tls form of the same host and port.
INSTANTIATE_TEST_SUITE_P(
    Failures, RemoteOpenFailureTest,
    ::testing::Values(
        FailureCase{"Refused", {}, FailureCase::Closed, kErrorPortUnavailable,
                    "127.0.0.1 Port {port} weist die Verbindung ab"},
        FailureCase{"NoAnswer", {}, FailureCase::Full, kErrorPortUnavailable,
                    "keine Antwort von 127.0.0.1 Port {port}"},
        FailureCase{"ComPortOptionRefused", Peer([](auto& b) { b.offerComPort = false; }), FailureCase::Peer,
                    kErrorPortUnavailable,
                    "127.0.0.1 Port {port} bietet keine COM-PORT-OPTION (RFC 2217) an, die Baudrate lässt sich "
                    "dort nicht einstellen"},
        FailureCase{"RawTcpPort", Peer([](auto& b) { b.silent = true; }), FailureCase::Peer, kErrorPortUnavailable,
                    "127.0.0.1 Port {port} bietet keine COM-PORT-OPTION (RFC 2217) an, die Baudrate lässt sich "
                    "dort nicht einstellen"},
        FailureCase{"Busy", Peer([](auto& b) { b.busyText = "Port already in use\r\n"; }), FailureCase::Peer,
                    kErrorPortUnavailable,
                    "127.0.0.1 Port {port} bedient bereits einen anderen Client, der Server meldet \"Port already "
                    "in use \""},
        FailureCase{"RateNotTaken", Peer([](auto& b) { b.rateAnswer = 9600; }), FailureCase::Peer, kErrorPortSetup,
                    "127.0.0.1 Port {port} hat die Einstellung SET-BAUDRATE 115200 -> 9600 nicht übernommen"},
        FailureCase{"SettingsUnanswered", Peer([](auto& b) { b.acknowledge = false; }), FailureCase::Peer,
                    kErrorPortSetup, "127.0.0.1 Port {port} hat die Einstellung SET-BAUDRATE 115200 nicht übernommen"},
        FailureCase{"XonXoffAcknowledged", Peer([](auto& b) { b.controlAnswer = 2; }), FailureCase::Peer,
                    kErrorPortSetup,
                    "127.0.0.1 Port {port} hat die Einstellung SET-CONTROL none -> XON/XOFF nicht übernommen"},
        FailureCase{"BinaryRefused", Peer([](auto& b) { b.binary = TelnetPeer::Behaviour::Refuse; }),
                    FailureCase::Peer, kErrorPortSetup,
                    "127.0.0.1 Port {port} lehnt den binären Telnet-Modus (BINARY) ab, den die 8-Bit-Daten des "
                    "Bediengeräts brauchen"},
        FailureCase{"BinaryUnanswered", Peer([](auto& b) { b.binary = TelnetPeer::Behaviour::Ignore; }),
                    FailureCase::Peer, kErrorPortSetup,
                    "127.0.0.1 Port {port} beantwortet die Anfrage nach dem binären Telnet-Modus (BINARY) nicht"},
        FailureCase{"SshOnAMistypedPort",
                    Peer([](auto& b) {
                        // An SSH greeting followed by silence. The reason quotes this first line
                        // the server sent.
                        b.greeting = "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";
                        b.silent = true;
                    }),
                    FailureCase::Peer, kErrorPortUnavailable,
                    "127.0.0.1 Port {port} spricht kein RFC 2217, er sagt: \"SSH-2.0-OpenSSH_9.2p1 Debian-2 \""},
        FailureCase{"WebProxy", Peer([](auto& b) { b.busyText = "HTTP/1.1 400 Bad Request\r\n"; }),
                    FailureCase::Peer, kErrorPortUnavailable,
                    "127.0.0.1 Port {port} spricht kein RFC 2217, er sagt: \"HTTP/1.1 400 Bad Request \""},
        FailureCase{"TlsPortAnswersWithAnAlert",
                    Peer([](auto& b) { b.firstReply = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x32}; }),
                    FailureCase::Peer, kErrorPortUnavailable,
                    "127.0.0.1 Port {port} antwortet mit TLS: als rfc2217+tls://127.0.0.1:{port} angeben"},
        FailureCase{"TlsPortResets", Peer([](auto& b) { b.resetAtFirstBytes = true; }), FailureCase::Peer,
                    kErrorPortUnavailable,
                    "127.0.0.1 Port {port} setzt die Verbindung bei den ersten Telnet-Bytes zurück, wie es ein "
                    "TLS-Server tut: ist er einer, als rfc2217+tls://127.0.0.1:{port} angeben"},
        FailureCase{"MissingTcpPort", {}, FailureCase::Malformed, kErrorPortUnavailable,
                    "keine gültige Adresse: the TCP port is missing (rfc2217://HOST:PORT)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first session opens normally. The next two get the busy text, so the reopen at a different
// rate must keep trying past two refused sessions, and it still has to end with 0 and no error
// record.
TEST_F(RemotePortTest, AReopenRightAfterItsOwnCloseWaitsForTheServerToLetGo) {
    TelnetPeer::Behaviour behaviour;
    behaviour.busyText = "Port already in use\r\n";
    behaviour.busyFrom = 1;  // the two sessions after the first: its own, not yet let go
    behaviour.busyCount = 2;
    TelnetPeer peer(behaviour);
    ASSERT_EQ(OpenTo(peer.Url(), 9600), 0);
    EXPECT_EQ(port.Close(), 0);
    EXPECT_EQ(OpenTo(peer.Url(), 115200), 0) << port.TakeProblem();
    EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(RemotePortTest, AConnectionDroppedMidTransferEndsTheReadAtOnceAsAPulledAdapter) {
    TelnetPeer::Behaviour behaviour;
    behaviour.dropAfter = 100;
    TelnetPeer peer(behaviour);
    ASSERT_EQ(OpenTo(peer.Url()), 0);
    const Bytes request(200, 0x11);
    // The return value is not checked, because the peer may drop the connection while this write
    // is still going on.
    port.Write(request.data(), static_cast<std::uint16_t>(request.size()));
    Bytes reply(200);
    const std::uint64_t before = clock.Milliseconds();
    // The read of 200 bytes returns 1. The peer drops after 100 bytes, so the full reply can never
    // arrive.
    EXPECT_EQ(port.Read(reply.data(), 200, 90), 1);
    // Not the read time-out of several seconds: the end is seen at once.
    EXPECT_LT(clock.Milliseconds() - before, 1000u);
    EXPECT_TRUE(port.LineLost());
    // The lost connection is recorded under function 0x25 as kErrorDriverCall. That is not the
    // receive time-out that a silent but connected server gives in
    // AReceiveTimeOutNamesTheConnection.
    EXPECT_EQ(FirstError(), std::make_pair(0x25u, kErrorDriverCall));
    EXPECT_EQ(port.TakeProblem(), "Schnittstelle COM1 (" + peer.Url() + "): Verbindung zu 127.0.0.1 Port " +
                                      std::to_string(peer.Port()) + " unterbrochen\r\n");
    // Every later operation fails at once, until the port is opened again.
    EXPECT_EQ(port.Write(request.data(), 1), 1);
    // Close still returns 0 after the line is lost, and leaves the port closed.
    EXPECT_EQ(port.Close(), 0);
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(RemotePortTest, AServerThatNeverAcknowledgesAPurgeIsNoticedOnceAndThenPassesEveryAnswer) {
    TelnetPeer::Behaviour behaviour;
    behaviour.acknowledgePurge = false;
    TelnetPeer peer(behaviour);
    ASSERT_EQ(OpenTo(peer.Url()), 0);
    // The boot wait's rhythm: a purge, a request, its answer, more often
    // than a purge's acknowledgement may take.
    port.Delay(Rfc2217Line::kPurgeAckLimitMs / kTickMs + 1);
    for (int round = 0; round < 3; ++round) {
        port.Purge();
        const Bytes request = {0x00, static_cast<std::uint8_t>(round)};
        ASSERT_EQ(port.Write(request.data(), 2), 0);
        Bytes answer(2);
        ASSERT_EQ(port.Read(answer.data(), 2, 0), 0) << "round " << round;
        EXPECT_EQ(answer, request);
        // TakeNotes drains the notes. Only round 0 may produce the note about the missing
        // acknowledgement, while every round's answer must still come through.
        const auto notes = port.TakeNotes();
        if (round == 0) {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0], "127.0.0.1 Port " + std::to_string(peer.Port()) +
                                    " bestätigt PURGE-DATA nicht; Löschvorgänge auf dieser Verbindung warten nicht "
                                    "mehr darauf\r\n");
        } else {
            EXPECT_TRUE(notes.empty()) << "said once";
        }
    }
    // A missing purge acknowledgement gives a note, not an error record.
    EXPECT_TRUE(PendingErrors().empty());
}

TEST_F(RemotePortTest, StaleBytesBeforeAPurgeAreStillDroppedWhenItIsNeverAcknowledged) {
    TelnetPeer::Behaviour behaviour;
    behaviour.acknowledgePurge = false;
    TelnetPeer peer(behaviour);
    ASSERT_EQ(OpenTo(peer.Url()), 0);
    port.Delay(Rfc2217Line::kPurgeAckLimitMs / kTickMs + 1);
    const Bytes stale(30, 0x55), fresh = {7, 8, 9};
    ASSERT_EQ(port.Write(stale.data(), static_cast<std::uint16_t>(stale.size())), 0);
    port.Delay(4);  // the echo is back before the purge
    port.Purge();
    ASSERT_EQ(port.Write(fresh.data(), 3), 0);
    Bytes back(3);
    ASSERT_EQ(port.Read(back.data(), 3, 0), 0);
    // Even without an acknowledgement, the purge discards echoed bytes that had already arrived,
    // so only the fresh three bytes are read.
    EXPECT_EQ(back, fresh);
}

TEST_F(RemotePortTest, AReceiveTimeOutNamesTheConnection) {
    TelnetPeer::Behaviour behaviour;
    behaviour.echo = false;  // connected, and silent from now on
    TelnetPeer peer(behaviour);
    ASSERT_EQ(OpenTo(peer.Url()), 0);
    const std::uint8_t b = 0x11;
    ASSERT_EQ(port.Write(&b, 1), 0);
    std::uint8_t answer = 0;
    // With the peer silent, the one-byte read returns 1 and records kErrorReceiveTimeout under
    // function 0x19.
    EXPECT_EQ(port.Read(&answer, 1, 0), 1);
    EXPECT_EQ(FirstError(), std::make_pair(0x19u, kErrorReceiveTimeout));
    const std::string problem = port.TakeProblem();
    const std::string head = "Schnittstelle COM1 (" + peer.Url() + "): keine Antwort von 127.0.0.1 Port " +
                             std::to_string(peer.Port()) + " innerhalb von ";
    // Only the fixed beginning and end of the text are checked. The number of milliseconds in
    // between is not compared.
    EXPECT_EQ(problem.substr(0, head.size()), head) << problem;
    EXPECT_NE(problem.find(" ms, die Verbindung steht\r\n"), std::string::npos) << problem;
    // Still connected, so the time-out does not mark the line as lost, unlike the dropped
    // connection in AConnectionDroppedMidTransferEndsTheReadAtOnceAsAPulledAdapter.
    EXPECT_FALSE(port.LineLost());
}

TEST_F(RemotePortTest, ALoopbackConnectionLeavesNoEncryptionNote) {
    TelnetPeer peer({});
    ASSERT_EQ(OpenTo(peer.Url()), 0);
    EXPECT_TRUE(port.TakeNotes().empty());
}

// Opens an Rfc2217Line directly, without SerialPort, and reads its socket options back from its
// descriptor.
TEST(Rfc2217LineSocket, ACutNetworkIsNoticedWithinFiveSeconds) {
    TelnetPeer peer({});
    SkippingClock clock{300, 300};
    Rfc2217Line line(clock);
    ASSERT_TRUE(line.Open({"127.0.0.1", peer.Port()}, 115200));
    const auto option = [&](int level, int name) {
        // Starts at -1, so if getsockopt fails the comparisons below fail instead of passing on a
        // leftover value.
        int value = -1;
        socklen_t length = sizeof value;
        ::getsockopt(line.Fd(), level, name, &value, &length);
        return value;
    };
    // TCP_USER_TIMEOUT is given in milliseconds, so 5000 means five seconds.
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 5000);
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    // Idle, then probes: silence is found out within the same five seconds.
    EXPECT_LE(option(IPPROTO_TCP, TCP_KEEPIDLE) + option(IPPROTO_TCP, TCP_KEEPINTVL) * option(IPPROTO_TCP, TCP_KEEPCNT),
              5);
}

}  // namespace
}  // namespace tarnwick::testing
