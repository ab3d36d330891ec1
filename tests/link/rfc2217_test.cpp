// The device-server kind of line under the serial port: addresses, the
// Telnet layer's treatment of every byte value, the set-up before the first
// byte, and each failure a technician meets, against an in-test Telnet peer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <numeric>

#include "app/error_codes.h"
#include "app/error_state.h"
#include "link/rfc2217_address.h"
#include "link/serial_port.h"
#include "skipping_clock.h"
#include "telnet_peer.h"

namespace tarnwick::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct AddressCase {
    const char* name;
    const char* url;
    bool valid;
    const char* host;
    std::uint16_t port;
};

class RemotePortAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(RemotePortAddressTest, AcceptsWhatAResolverCanReachAndNothingElse) {
    const AddressCase& c = GetParam();
    EXPECT_TRUE(IsRemotePortName(c.url));
    std::string why;
    const auto address = ParseRemotePortName(c.url, &why);
    ASSERT_EQ(address.has_value(), c.valid) << why;
    if (c.valid) {
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
    } else {
        EXPECT_FALSE(why.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, RemotePortAddressTest,
    ::testing::Values(AddressCase{"HostName", "rfc2217://ds-hall3.example.org:4001", true, "ds-hall3.example.org", 4001},
                      AddressCase{"SchemeInCapitals", "RFC2217://10.1.2.3:65535", true, "10.1.2.3", 65535},
                      AddressCase{"Ipv6", "rfc2217://[fe80::1:2]:4001", true, "fe80::1:2", 4001},
                      AddressCase{"Ipv6Loopback", "rfc2217://[::1]:1", true, "::1", 1},
                      AddressCase{"BlankInHost", "rfc2217://bad host:4001", false, "", 0},
                      AddressCase{"UnderscoreInHost", "rfc2217://bad_host:4001", false, "", 0},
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

TEST(RemotePortName, ADevicePathIsNoRemoteName) {
    EXPECT_FALSE(IsRemotePortName("/dev/ttyUSB0"));
    EXPECT_FALSE(IsRemotePortName("rfc2217:/x:1"));
    EXPECT_FALSE(ParseRemotePortName("/dev/ttyUSB0").has_value());
}

// A port whose settings lead to a device server, on real time that skips
// what a wait would spend beyond a short grace.
class RemotePortTest : public ::testing::Test {
protected:
    void SetUp() override { ClearErrors(); }
    void TearDown() override {
        port.Close();
        ClearErrors();
    }
    int OpenTo(const std::string& url, std::uint32_t rate = 115200) {
        port.SetPathResolver([url](int) { return url; });
        port.Configure(0, rate, kLinkQueueSize);
        return port.Open();
    }
    static std::pair<std::uint32_t, std::uint32_t> FirstError() {
        const auto pending = PendingErrors();
        if (pending.empty()) return {0, 0};
        return {pending.front().function, pending.front().code};
    }

    SkippingClock clock{300, 300};
    SerialPort port{clock};
};

TEST_F(RemotePortTest, EveryByteValueCrossesTheTelnetLayerBothWays) {
    TelnetPeer peer({});
    ASSERT_EQ(OpenTo(peer.Url()), 0) << port.TakeProblem();
    // Every value once, then a run of 0xFF long enough to be cut anywhere.
    Bytes sent(256);
    std::iota(sent.begin(), sent.end(), 0);
    sent.insert(sent.end(), 300, 0xFF);
    sent.insert(sent.end(), {0x00, 0xFF, 0xF0, 0xFF, 0xFA, 0x0D, 0x00, 0x0D, 0x0A});
    ASSERT_EQ(port.Write(sent.data(), static_cast<std::uint16_t>(sent.size())), 0);
    Bytes back(sent.size());
    ASSERT_EQ(port.Read(back.data(), static_cast<std::uint16_t>(back.size()), 0), 0);
    EXPECT_EQ(back, sent);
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
    EXPECT_EQ(commands[0], (Bytes{1, 0x00, 0x00, 0x25, 0x80}));  // SET-BAUDRATE 9600
    EXPECT_EQ(commands[1], (Bytes{2, 8}));                         // SET-DATASIZE 8
    EXPECT_EQ(commands[2], (Bytes{3, 1}));                         // SET-PARITY NONE
    EXPECT_EQ(commands[3], (Bytes{4, 1}));                         // SET-STOPSIZE 1
    EXPECT_EQ(commands[4], (Bytes{5, 1}));                         // SET-CONTROL no flow control
    for (std::size_t at : peer.CommandPositions()) EXPECT_EQ(at, 0u);
}

TEST_F(RemotePortTest, APurgeDropsWhatWasOnItsWayBeforeIt) {
    TelnetPeer peer({});
    ASSERT_EQ(OpenTo(peer.Url()), 0);
    const Bytes stale(40, 0x55), fresh = {1, 2, 3};
    ASSERT_EQ(port.Write(stale.data(), static_cast<std::uint16_t>(stale.size())), 0);
    port.Purge();
    ASSERT_EQ(port.Write(fresh.data(), 3), 0);
    Bytes back(3);
    ASSERT_EQ(port.Read(back.data(), 3, 0), 0);
    EXPECT_EQ(back, fresh);
    const auto commands = peer.Commands();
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
    EXPECT_EQ(port.LineErrors(), 2u);
}

// A listening port whose queue is full: the connection is never answered.
class Unanswered {
public:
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
    Unanswered full;
    std::uint16_t tcpPort = peer.Port();
    if (c.target == FailureCase::Closed) tcpPort = FreeLoopbackPort();
    if (c.target == FailureCase::Full) tcpPort = full.Port();
    const std::string url = c.target == FailureCase::Malformed
                                ? std::string("rfc2217://127.0.0.1")
                                : "rfc2217://127.0.0.1:" + std::to_string(tcpPort);
    EXPECT_EQ(OpenTo(url), 2);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(FirstError(), std::make_pair(0x47u, c.code));
    std::string reason = c.reason;
    const auto at = reason.find("{port}");
    if (at != std::string::npos) reason.replace(at, 6, std::to_string(tcpPort));
    EXPECT_EQ(port.TakeProblem(), "Schnittstelle COM1 (" + url + "): " + reason + "\r\n");
    EXPECT_EQ(port.TakeProblem(), "") << "shown once";
}

TelnetPeer::Behaviour Peer(void (*change)(TelnetPeer::Behaviour&)) {
    TelnetPeer::Behaviour b;
    change(b);
    return b;
}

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
        FailureCase{"MissingTcpPort", {}, FailureCase::Malformed, kErrorPortUnavailable,
                    "keine gültige Adresse: the TCP port is missing (rfc2217://HOST:PORT)"}),
    [](const auto& info) { return std::string(info.param.name); });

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
    port.Write(request.data(), static_cast<std::uint16_t>(request.size()));
    Bytes reply(200);
    const std::uint64_t before = clock.Milliseconds();
    EXPECT_EQ(port.Read(reply.data(), 200, 90), 1);
    // Not the read time-out of several seconds: the end is seen at once.
    EXPECT_LT(clock.Milliseconds() - before, 1000u);
    EXPECT_TRUE(port.LineLost());
    EXPECT_EQ(FirstError(), std::make_pair(0x25u, kErrorDriverCall));
    EXPECT_EQ(port.TakeProblem(), "Schnittstelle COM1 (" + peer.Url() + "): Verbindung zu 127.0.0.1 Port " +
                                      std::to_string(peer.Port()) + " unterbrochen\r\n");
    // Every later operation fails at once, until the port is opened again.
    EXPECT_EQ(port.Write(request.data(), 1), 1);
    EXPECT_EQ(port.Close(), 0);
    EXPECT_FALSE(port.IsOpen());
}

}  // namespace
}  // namespace tarnwick::testing
