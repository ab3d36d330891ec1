// panelsim as a PC meets it: the real program on its pseudo-terminal, driven
// with frames built here by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/sim/panelsim_process.h"

namespace panelsim::testing {
namespace {

constexpr std::uint32_t kImageArea = 0xBFC10000;      // built-in panel: first sector after the 64 KB loader
// The identification block of the built-in panel; the 4-byte pointer read at 0x03FFFFEC must yield
// this address.
constexpr std::uint32_t kBlockAddress = 0xBFC0FF80;

// A linear congruential generator that keeps bits 16 to 23 of each state, so the same seed always
// gives the same bytes.
Bytes Pattern(std::size_t n, unsigned seed = 7) {
    Bytes b(n);
    unsigned x = seed;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

// The reply must echo the command, address and length, have status 0, carry the request's sequence
// number plus one, and decode to exactly total bytes. The ASSERT leaves only this helper, not the
// calling test.
void ExpectReplyTo(const Reply& r, std::uint8_t cmd, std::uint32_t address, std::uint32_t length, std::uint16_t seq,
                   std::size_t total) {
    ASSERT_GE(r.packet.size(), 16u) << "no reply decoded";
    EXPECT_EQ(r.total(), total);
    EXPECT_EQ(r.packet.size(), total);
    EXPECT_EQ(r.command(), cmd);
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.address(), address);
    EXPECT_EQ(r.length(), length);
    EXPECT_EQ(r.seq(), static_cast<std::uint16_t>(seq + 1));
    EXPECT_TRUE(r.crcOk());
}

TEST(PanelsimPty, FirstLineNamesTheSlave) {
    PanelsimProcess sim({});
    // rfind with position 0 is a prefix test.
    EXPECT_EQ(sim.FirstLine().rfind("PTY /dev/pts/", 0), 0u) << sim.FirstLine();
}

TEST(PanelsimPty, HandshakeSyncAndIdentifyTheBuiltInPanel) {
    PanelsimProcess sim({});
    sim.Connect(B115200);

    // A 4-byte read gives a 20-byte reply, 16 bytes plus the payload.
    Reply pointer = sim.Exchange(Request(1, 0x03FFFFEC, 4, 0));
    ExpectReplyTo(pointer, 1, 0x03FFFFEC, 4, 0, 20);
    EXPECT_EQ(Le32(pointer.payload()), kBlockAddress);

    Reply block = sim.Exchange(Request(1, kBlockAddress, 128, 1));
    // 144 is 16 plus the 128-byte block.
    ExpectReplyTo(block, 1, kBlockAddress, 128, 1, 144);
    const std::uint8_t* b = block.payload();
    EXPECT_EQ(b[0x00], 0xA5);
    EXPECT_EQ(b[0x01], 2);                        // banks
    EXPECT_EQ(Le16(b + 0x02), 0xBFC0);            // flash start / 64 KiB
    EXPECT_EQ(Le16(b + 0x04), 4096);              // KB, the sum of the sectors
    EXPECT_EQ(Bytes(b + 0x06, b + 0x0E), (Bytes{8, 63, 0, 0, 8, 64, 0, 0}));
    EXPECT_EQ(Le16(b + 0x0E), 64);                // loader KB
    EXPECT_EQ(Le16(b + 0x10), 0x0040);
    EXPECT_EQ(Le16(b + 0x16), 105);
    EXPECT_EQ(Le32(b + 0x18), 0x15032004u);
    EXPECT_EQ(b[0x7F], 0x5A);
    EXPECT_TRUE(block.compressed) << "a block of mostly 0xFF goes on the line compressed";

    auto report = sim.Stop();
    // Connect opens the port twice, and the report shows that as two sessions but only one
    // handshake and one connection. The rates_* keys record the speed used at each stage.
    EXPECT_EQ(report["sessions"], "2");
    EXPECT_EQ(report["handshakes"], "1");
    EXPECT_EQ(report["connections"], "1");
    EXPECT_EQ(report["requests"], "2");
    EXPECT_EQ(report["requests_read"], "2");
    EXPECT_EQ(report["replies_compressed"], "1");
    EXPECT_EQ(report["sequence_breaks"], "0");
    EXPECT_EQ(report["protocol_errors"], "0");
    EXPECT_EQ(report["rates_handshake"], "9600");
    EXPECT_EQ(report["rates_sync"], "115200");
    EXPECT_EQ(report["rates_packets"], "115200");
}

TEST(PanelsimPty, EraseWriteChecksumReadBackAndDump) {
    PanelsimProcess sim({});
    sim.Connect();
    // Erase and write replies carry no data and are 16 bytes. The write reply still echoes 300 as
    // its length.
    ExpectReplyTo(sim.Exchange(Request(3, kImageArea, 0, 0)), 3, kImageArea, 0, 0, 16);
    const Bytes data = Pattern(300);
    ExpectReplyTo(sim.Exchange(Request(2, kImageArea, 300, 1, data)), 2, kImageArea, 300, 1, 16);

    Reply sum = sim.Exchange(Request(6, kImageArea, 300, 2));
    // The checksum reply is 18 bytes, 16 plus a 2-byte value, and it must equal the packet CRC
    // over the written bytes.
    ExpectReplyTo(sum, 6, kImageArea, 300, 2, 18);
    EXPECT_EQ(Le16(sum.payload()), BitCrc(data));

    Reply back = sim.Exchange(Request(1, kImageArea, 300, 3));
    // 316 is 16 plus the 300 bytes read back.
    ExpectReplyTo(back, 1, kImageArea, 300, 3, 316);
    EXPECT_EQ(Bytes(back.payload(), back.payload() + 300), data);

    auto report = sim.Stop();
    EXPECT_EQ(report["erases"], "1");
    EXPECT_EQ(report["violations"], "0");
    EXPECT_EQ(report["bytes_written"], "300");
    EXPECT_EQ(report["error_replies"], "0");
    const Bytes dump = sim.Dump();
    // The dump is the whole 4 MiB flash, and offset equals address minus 0xBFC00000. So kImageArea
    // lies at 0x10000, kBlockAddress at 0xFF80, and the byte after the write still reads 0xFF from
    // the erase.
    ASSERT_EQ(dump.size(), 4u * 1024 * 1024);
    EXPECT_EQ(Bytes(dump.begin() + 0x10000, dump.begin() + 0x10000 + 300), data);
    EXPECT_EQ(dump[0x10000 + 300], 0xFF);
    EXPECT_EQ(dump[0xFF80], 0xA5) << "the block lies in the loader, part of the flash";
}

TEST(PanelsimPty, CompressedAllZeroWriteIsTakenAndStored) {
    PanelsimProcess sim({});
    sim.Connect();
    ExpectReplyTo(sim.Exchange(Request(3, 0xBFC20000, 0, 0)), 3, 0xBFC20000, 0, 0, 16);
    const Bytes zeros(4096, 0);
    // frame[1] & 0x80 is bit 15 of the little-endian length word. The 4112-byte packet of zeros
    // must shrink to below 200 bytes on the line.
    const Bytes frame = CompressedFrame(Request(2, 0xBFC20000, 4096, 1, zeros));
    ASSERT_TRUE(frame[1] & 0x80);
    ASSERT_LT(frame.size(), 200u);
    ExpectReplyTo(sim.Exchange(frame), 2, 0xBFC20000, 4096, 1, 16);
    Reply sum = sim.Exchange(Request(6, 0xBFC20000, 4096, 2));
    EXPECT_EQ(Le16(sum.payload()), BitCrc(zeros));

    auto report = sim.Stop();
    EXPECT_EQ(report["requests_compressed"], "1");
    EXPECT_EQ(report["protocol_errors"], "0");
    const Bytes dump = sim.Dump();
    // 0x20000 to 0x21000 is the 4096 bytes written at 0xBFC20000.
    EXPECT_EQ(Bytes(dump.begin() + 0x20000, dump.begin() + 0x21000), zeros);
}

TEST(PanelsimPty, WriteWithoutEraseIsAViolationAndAndsLikeNorFlash) {
    PanelsimProcess sim({});
    sim.Connect();
    // Neither write is preceded by an erase, so each counts as a violation. Flash only clears
    // bits: the stored byte becomes 0xF0 & 0x0F = 0x00, and the second write, which needed bits
    // set again, counts one conflict byte.
    ExpectReplyTo(sim.Exchange(Request(2, 0xBFC30000, 1, 0, {0xF0})), 2, 0xBFC30000, 1, 0, 16);
    ExpectReplyTo(sim.Exchange(Request(2, 0xBFC30000, 1, 1, {0x0F})), 2, 0xBFC30000, 1, 1, 16);
    auto report = sim.Stop();
    EXPECT_EQ(report["violations"], "2");
    EXPECT_EQ(report["violation_sectors"], "0xBFC30000");
    EXPECT_EQ(report["conflict_bytes"], "1");
    EXPECT_EQ(sim.Dump()[0x30000], 0x00);
}

TEST(PanelsimPty, SecondEraseInOneConnectionIsCountedAsRepeat) {
    PanelsimProcess sim({});
    sim.Connect();
    // The second erase of the same sector in one connection is the repeat. After reconnecting, the
    // same erase counts again only as a plain erase, and rates_sync lists each sync's rate in
    // order.
    sim.Exchange(Request(3, kImageArea, 0, 0));
    sim.Exchange(Request(3, kImageArea, 0, 1));
    sim.Connect(B57600);   // a new connection starts a fresh count
    sim.Exchange(Request(3, kImageArea, 0, 0));
    auto report = sim.Stop();
    EXPECT_EQ(report["erases"], "3");
    EXPECT_EQ(report["erase_repeats"], "1");
    EXPECT_EQ(report["rates_sync"], "115200,57600");
}

// One refused request: the frame to send, the code expected in the error reply, and the report
// counter it must raise.
struct ErrorCase {
    const char* name;
    Bytes frame;
    std::uint16_t code;
    const char* counter;   // report counter that must read 1
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class PanelsimErrorReply : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(PanelsimErrorReply, RefusesWithTheCode) {
    const ErrorCase& c = GetParam();
    PanelsimProcess sim({});
    sim.Connect();
    Reply r = sim.Exchange(c.frame);
    // Error replies are 22 bytes, 16 plus a 6-byte payload, with command 10. Only the first two
    // payload bytes, the code, are checked. Every case sends sequence number 5, so the reply
    // carries 6.
    ASSERT_EQ(r.packet.size(), 22u);
    EXPECT_EQ(r.total(), 22);
    EXPECT_EQ(r.command(), 10);
    EXPECT_EQ(r.status(), 0);
    EXPECT_TRUE(r.crcOk());
    EXPECT_EQ(Le16(r.payload()), c.code);
    EXPECT_EQ(r.seq(), 6) << "the request's sequence number + 1";
    auto report = sim.Stop();
    EXPECT_EQ(report["error_replies"], "1");
    EXPECT_EQ(report[c.counter], "1") << c.counter;
}

Bytes WithBadCrc(Bytes frame) {
    // Flips bit 6 of the CRC's high byte, so the request's CRC no longer matches.
    frame.back() ^= 0x40;
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PanelsimErrorReply,
    ::testing::Values(
        ErrorCase{"ReadOutsideMemory", Request(1, 0x00000010, 4, 5), 0x29, "invalid_address"},
        ErrorCase{"ReadPastFlashEnd", Request(1, 0xBFFFFFF0, 32, 5), 0x29, "invalid_address"},
        ErrorCase{"ChecksumOutsideMemory", Request(6, 0x10000000, 0x100, 5), 0x29, "invalid_address"},
        ErrorCase{"WriteOutsideFlash", Request(2, 0x03FFFFEC, 4, 5, {1, 2, 3, 4}), 0x29, "invalid_address"},
        ErrorCase{"EraseInsideASector", Request(3, kImageArea + 4, 0, 5), 0x29, "invalid_address"},
        ErrorCase{"EraseTheLoader", Request(3, 0xBFC00000, 0, 5), 0x29, "loader_violations"},
        ErrorCase{"WriteIntoTheLoader", Request(2, kBlockAddress, 1, 5, {0}), 0x29, "loader_violations"},
        ErrorCase{"BadRequestChecksum", WithBadCrc(Request(1, kImageArea, 4, 5)), 0x24, "bad_crc"},
        ErrorCase{"UnknownCommand", Request(7, kImageArea, 4, 5), 0x22, "malformed"},
        ErrorCase{"ReadOfNothing", Request(1, kImageArea, 0, 5), 0x22, "malformed"},
        ErrorCase{"ReadOfMoreThanAPacket", Request(1, kImageArea, 4097, 5), 0x22, "malformed"},
        ErrorCase{"WriteLengthNotThePayload", Request(2, kImageArea, 8, 5, {1, 2, 3, 4}), 0x22, "malformed"}),
    [](const auto& info) { return std::string(info.param.name); });

// option is split at spaces, and each word becomes its own --fault argument. check runs after
// Connect.
struct FaultCase {
    const char* name;
    const char* option;
    std::function<void(PanelsimProcess&)> check;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name << " (" << c.option << ")"; }

class PanelsimFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PanelsimFault, IsInjected) {
    std::vector<std::string> args;
    std::istringstream options(GetParam().option);
    for (std::string option; options >> option;) {
        args.push_back("--fault");
        args.push_back(option);
    }
    PanelsimProcess sim(args);
    sim.Connect();
    GetParam().check(sim);
}

const Bytes kPointerRead = Request(1, 0x03FFFFEC, 4, 0);

INSTANTIATE_TEST_SUITE_P(
    Faults, PanelsimFault,
    ::testing::Values(
        FaultCase{"OwnSequenceNumber", "seq@1",
                  [](PanelsimProcess& sim) {
                      // seq@1 makes the first reply carry the request's own number, 9 instead of
                      // 10, while its CRC stays valid.
                      Reply r = sim.Exchange(Request(1, 0x03FFFFEC, 4, 9));
                      EXPECT_EQ(r.seq(), 9);
                      EXPECT_TRUE(r.crcOk());
                  }},
        FaultCase{"ErrorCode", "error=0x33@1",
                  [](PanelsimProcess& sim) {
                      Reply r = sim.Exchange(kPointerRead);
                      EXPECT_EQ(r.command(), 10);
                      EXPECT_EQ(Le16(r.payload()), 0x33);
                      EXPECT_TRUE(r.crcOk());
                  }},
        FaultCase{"ErrorReplyWithBadChecksum", "error@1 crc@1",
                  [](PanelsimProcess& sim) {
                      Reply r = sim.Exchange(kPointerRead);
                      EXPECT_EQ(r.command(), 10);
                      EXPECT_EQ(Le16(r.payload()), 0x29);
                      EXPECT_FALSE(r.crcOk());
                  }},
        FaultCase{"WrongPacketChecksum", "crc@1",
                  [](PanelsimProcess& sim) {
                      Reply r = sim.Exchange(kPointerRead);
                      EXPECT_EQ(r.command(), 1);
                      EXPECT_FALSE(r.crcOk());
                  }},
        FaultCase{"CorruptedFrame", "corrupt@1",
                  [](PanelsimProcess& sim) {
                      Reply r = sim.Exchange(kPointerRead);
                      // corrupt@1 keeps the frame's 20-byte length but damages its content, so the
                      // CRC check fails.
                      EXPECT_EQ(r.wire.size(), 20u);
                      EXPECT_FALSE(r.crcOk());
                  }},
        FaultCase{"WrongChecksumValue", "sum@checksum:1",
                  [](PanelsimProcess& sim) {
                      // The sector reads as erased, so the true checksum is the CRC of 16 bytes of
                      // 0xFF. sum@checksum:1 changes the value while the packet CRC stays correct.
                      Reply r = sim.Exchange(Request(6, 0xBFC20000, 16, 0));
                      EXPECT_TRUE(r.crcOk());
                      EXPECT_NE(Le16(r.payload()), BitCrc(Bytes(16, 0xFF)));
                  }},
        FaultCase{"NthRequestOfACommand", "error@read:2",
                  [](PanelsimProcess& sim) {
                      EXPECT_EQ(sim.Exchange(Request(6, 0xBFC20000, 16, 0)).command(), 6);
                      EXPECT_EQ(sim.Exchange(Request(1, 0xBFC20000, 16, 1)).command(), 1);
                      EXPECT_EQ(sim.Exchange(Request(1, 0xBFC20000, 16, 2)).command(), 10);
                  }},
        FaultCase{"DroppedReply", "drop@1",
                  [](PanelsimProcess& sim) {
                      // drop@1 swallows the first reply, so the reply that arrives answers the
                      // second request, whose sequence number is 1, and it carries 2.
                      sim.Send(kPointerRead);
                      Reply r = sim.Exchange(Request(1, 0x03FFFFEC, 4, 1));
                      EXPECT_EQ(r.seq(), 2) << "the first reply on the line is the second one";
                      EXPECT_EQ(sim.Stop()["faults_injected"], "1");
                  }},
        FaultCase{"ReplyCutShort", "short@1",
                  [](PanelsimProcess& sim) {
                      sim.Send(kPointerRead);
                      EXPECT_EQ(sim.Receive(10).size(), 10u);
                      // short@1 cuts the 20-byte reply to 10. line_bytes_out adds the 6 handshake
                      // bytes and the 1 sync byte.
                      EXPECT_EQ(sim.Stop()["line_bytes_out"], "17") << "6 + 1 for handshake and sync, 10 of 20";
                  }},
        FaultCase{"FallsSilent", "silent@2",
                  [](PanelsimProcess& sim) {
                      // silent@2 answers the first request only. With no replies left to wait for,
                      // the test waits for the trace to show the third request before stopping.
                      EXPECT_EQ(sim.Exchange(kPointerRead).seq(), 1);
                      sim.Send(Request(1, 0x03FFFFEC, 4, 1));
                      sim.Send(Request(1, 0x03FFFFEC, 4, 2));
                      ASSERT_TRUE(sim.WaitForTrace("n=3 "));
                      auto report = sim.Stop();
                      EXPECT_EQ(report["replies"], "1");
                      EXPECT_EQ(report["ignored_requests"], "2");
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PanelsimPty, SeveralFaultOptionsCombine) {
    // Both options apply to the first reply: the code comes from error=, and the bad CRC from
    // crc@1.
    PanelsimProcess sim({"--fault", "error=0x41@1", "--fault", "crc@1"});
    sim.Connect();
    Reply r = sim.Exchange(kPointerRead);
    EXPECT_EQ(Le16(r.payload()), 0x41);
    EXPECT_FALSE(r.crcOk());
}

TEST(PanelsimPty, HandshakePatternRebootsThePanel) {
    PanelsimProcess sim({});
    sim.Connect();
    sim.Exchange(kPointerRead);
    sim.ClosePort();
    // Connect's opening bytes reach a panel that is still in the packet protocol and reboot it.
    // The new connection restarts at sequence 0, so there is no sequence break.
    sim.Connect(B57600);   // handshake at 9600 while the panel is in the packet protocol
    Reply r = sim.Exchange(kPointerRead);
    ExpectReplyTo(r, 1, 0x03FFFFEC, 4, 0, 20);
    auto report = sim.Stop();
    EXPECT_EQ(report["reboots"], "1");
    EXPECT_EQ(report["handshakes"], "2");
    EXPECT_EQ(report["connections"], "2");
    EXPECT_EQ(report["sequence_breaks"], "0");
    EXPECT_EQ(report["rates_packets"], "115200,57600");
}

TEST(PanelsimPty, SequenceGapsAreReported) {
    PanelsimProcess sim({});
    sim.Connect();
    sim.Exchange(Request(1, 0x03FFFFEC, 4, 3));   // a connection starts at 0
    sim.Exchange(Request(1, 0x03FFFFEC, 4, 4));
    // 3 where 0 was expected is one break; 4 follows 3 and is not counted.
    EXPECT_EQ(sim.Stop()["sequence_breaks"], "1");
}

TEST(PanelsimPty, BootloaderThatNeverBootsIgnoresTheHandshake) {
    PanelsimProcess sim({"--boot-delay", "never"});
    sim.OpenPort(B9600);
    sim.Send({0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0x55, 0, 0, 0, 0});
    // Nothing comes back on the line, so the trace is the only sign that panelsim has read the
    // bytes before Stop.
    ASSERT_TRUE(sim.WaitForTrace("event=ignored"));
    auto report = sim.Stop();
    EXPECT_EQ(report["handshakes"], "0");
    EXPECT_EQ(report["line_bytes_out"], "0");
}

TEST(PanelsimPty, SyncAnswersAfterTwelveZeros) {
    // With --sync-after 12, three groups of four zeros are needed before 0xAA comes back. A single
    // 0xAA is enough to get the 6-byte handshake answer.
    PanelsimProcess sim({"--sync-after", "12"});
    sim.OpenPort(B9600);
    sim.Send({0xAA});
    ASSERT_EQ(sim.Receive(6).size(), 6u);
    sim.OpenPort(B38400);
    for (int attempt = 0; attempt < 3; ++attempt) sim.Send({0, 0, 0, 0});
    EXPECT_EQ(sim.Receive(1), Bytes{0xAA});
    EXPECT_TRUE(sim.WaitForTrace("event=sync zeros=12 rate=38400"));
}

TEST(PanelsimPty, OtherSyncAnswerKeepsThePanelWaiting) {
    // --booted skips the handshake. A sync answer other than 0xAA does not start a connection, so
    // each group of zeros is answered again and connections stays 0.
    PanelsimProcess sim({"--sync-answer", "55", "--booted"});
    sim.OpenPort(B19200);
    sim.Send({0, 0, 0, 0});
    EXPECT_EQ(sim.Receive(1), Bytes{0x55});
    sim.Send({0, 0, 0, 0});
    EXPECT_EQ(sim.Receive(1), Bytes{0x55});
    auto report = sim.Stop();
    EXPECT_EQ(report["sync_answers"], "2");
    EXPECT_EQ(report["connections"], "0");
}

TEST(PanelsimPty, CustomHandshakeAnswer) {
    // The answer is given as hex, two digits per byte, so these 14 digits send 7 bytes.
    PanelsimProcess sim({"--boot-answer", "AAFFAAFFAAFFAA"});
    sim.OpenPort(B9600);
    sim.Send({0xAA});
    EXPECT_EQ(sim.Receive(7), (Bytes{0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF, 0xAA}));
}

TEST(PanelsimPty, NeverCompressingAndAlwaysCompressing) {
    {
        PanelsimProcess sim({"--compress", "never"});
        sim.Connect();
        Reply r = sim.Exchange(Request(1, kBlockAddress, 128, 0));
        EXPECT_FALSE(r.compressed);
        // Never compressing sends the 144-byte packet as it is.
        EXPECT_EQ(r.wire.size(), 144u);
    }
    {
        PanelsimProcess sim({"--compress", "always"});
        sim.Connect();
        Reply r = sim.Exchange(kPointerRead);   // 20 bytes: stored in a block, 30 on the line
        EXPECT_TRUE(r.compressed);
        EXPECT_EQ(r.wire.size(), 30u);
        ExpectReplyTo(r, 1, 0x03FFFFEC, 4, 0, 20);
    }
}

TEST(PanelsimPty, OnceEndsAfterThePacketSession) {
    PanelsimProcess sim({"--once"});
    sim.Connect();                  // the handshake session alone does not end it
    sim.Exchange(kPointerRead);
    sim.ClosePort();
    // With --once, panelsim ends with status 0 after the packet session's port closes, and its
    // report is still readable because the directory is removed only by the destructor.
    ASSERT_TRUE(sim.WaitForExit());
    EXPECT_EQ(WEXITSTATUS(sim.ExitStatus()), 0);
    EXPECT_EQ(sim.Report()["requests"], "1");
}

TEST(PanelsimPty, OnceEndsWhenThePcDoesNotComeBack) {
    // With only the handshake session done, panelsim ends once the PC has not come back within the
    // --once-grace value.
    PanelsimProcess sim({"--once", "--once-grace", "50"});
    sim.OpenPort(B9600);
    sim.Send({0xAA});
    ASSERT_EQ(sim.Receive(6).size(), 6u);
    sim.ClosePort();
    ASSERT_TRUE(sim.WaitForExit());
    EXPECT_EQ(sim.Report()["handshakes"], "1");
}

TEST(PanelsimPty, ThrottlePacesAtThePcsRate) {
    PanelsimProcess sim({"--throttle", "--compress", "never"});
    sim.Connect(B230400);
    const auto start = std::chrono::steady_clock::now();
    // --throttle with compression off; 4128 bytes of 10 bits at 230400 bit/s take 0.179 s, so at
    // least 0.170 s must pass.
    Reply r = sim.Exchange(Request(1, kImageArea, 4096, 0));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ExpectReplyTo(r, 1, kImageArea, 4096, 0, 4112);
    // 16 + 4112 bytes of 10 bits at 230400 bit/s: the line cannot be faster.
    EXPECT_GE(seconds, (16 + 4112) * 10.0 / 230400 * 0.95);
    EXPECT_EQ(sim.Stop()["rates_packets"], "230400");
}

TEST(PanelsimPty, FamilyTenPanelFromAFile) {
    std::string cfg;
    {
        // The probe process only supplies a directory and has the config file deleted when the
        // block ends; both processes live until then.
        PanelsimProcess probe({});
        cfg = probe.FileInDir("kv10.cfg");
        std::ofstream(cfg) << "# a panel of type 0x10, loader at the top of the 64 MiB window\n"
                              "hardware_type = 0x0114\nflash_start = 0x03E00000\n"
                              "bank0 = 31 x 64\nbank1 = 8 x 8\nloader_kb = 64\n"
                              "version = 0xFFFF\ndate = 0xFFFFFFFF\ndate_text = 24.12.99\n"
                              "block_address = 0x03FFFF00\n";
        PanelsimProcess sim({"--config", cfg});
        sim.Connect();
        // The pointer and the date text stay at the top of the 64 MiB window, now inside this
        // panel's loader.
        EXPECT_EQ(Le32(sim.Exchange(Request(1, 0x03FFFFEC, 4, 0)).payload()), 0x03FFFF00u);
        Reply text = sim.Exchange(Request(1, 0x03FFFFF8, 8, 1));
        EXPECT_EQ(std::string(text.payload(), text.payload() + 8), "24.12.99");
        Reply block = sim.Exchange(Request(1, 0x03FFFF00, 128, 2));
        EXPECT_EQ(Le16(block.payload() + 0x10), 0x0114);
        EXPECT_EQ(Le16(block.payload() + 0x16), 0xFFFF);
        EXPECT_EQ(Le32(block.payload() + 0x18), 0xFFFFFFFFu);
        // 31 x 64 + 8 x 8 = 2048 KB, which also sets the 2 MiB dump. The flash runs 0x03E00000 to
        // 0x04000000, and its top 64 KB from 0x03FF0000 is the loader.
        EXPECT_EQ(Le16(block.payload() + 0x04), 2048);
        EXPECT_EQ(sim.Exchange(Request(3, 0x03FF0000, 0, 3)).command(), 10) << "loader sector";
        EXPECT_EQ(sim.Exchange(Request(3, 0x03E00000, 0, 4)).command(), 3) << "image area start";
        auto report = sim.Stop();
        EXPECT_EQ(report["loader_violations"], "1");
        EXPECT_EQ(sim.Dump().size(), 2u * 1024 * 1024);
    }
}

// A document as the import leaves it: one Windows CE image (data part 0x1,
// header part 0x20000000), not yet placed.
Bytes MakeDocument(const Bytes& image) {
    Bytes header;
    Add32(header, 0x19101998);
    Add16(header, 1);
    Add32(header, 0x80001000);              // StartAddress
    Add32(header, 0);                       // StorageAddress: not placed
    Add32(header, static_cast<std::uint32_t>(image.size()));
    Add32(header, static_cast<std::uint32_t>(image.size()));
    Add16(header, BitCrc(image));
    Add16(header, BitCrc(image));
    Add16(header, 4);
    Add16(header, 20);
    Add32(header, 0x01020304);
    Add32(header, 0x01000000);
    Add32(header, 0);
    Add16(header, 0);
    Add32(header, 0xFFFFFFFF);              // NextHeaderAddress
    Add32(header, 0x200000);                // ImageAreaSize
    Add32(header, 1);                       // ImageType
    Add16(header, 0x40);
    header.insert(header.end(), 6, 0xFF);

    struct Part {
        std::uint32_t id;
        const Bytes* data;
    } parts[] = {{0x1, &image}, {0x20000000, &header}};
    Bytes file, records;
    for (const Part& p : parts) {
        const std::uint32_t offset = static_cast<std::uint32_t>(file.size());
        std::uint16_t packedCrc = 0xFFFF;
        // Each part is encoded in chunks of up to 16384 bytes, and packedCrc chains the bitwise
        // CRC across all encoded chunks by seeding each step with the previous value.
        for (std::size_t at = 0; at < p.data->size(); at += 16384) {
            const std::size_t n = std::min<std::size_t>(16384, p.data->size() - at);
            Bytes block(n + 8);
            tarnwick::CodecContext ctx;
            ctx.dataLength = static_cast<std::uint32_t>(n);
            tarnwick::EncodeBlock(block.data(), p.data->data() + at, ctx);
            packedCrc = BitCrc(block.data(), ctx.blockLength, packedCrc);
            file.insert(file.end(), block.begin(), block.begin() + ctx.blockLength);
        }
        // A 42-byte record: id, offset, raw size, a zero word, raw CRC, encoded size (the bytes
        // this part added), encoded CRC, and 18 zero bytes.
        Add32(records, p.id);
        Add32(records, offset);
        Add32(records, static_cast<std::uint32_t>(p.data->size()));
        Add32(records, 0);
        Add16(records, BitCrc(*p.data));
        Add32(records, static_cast<std::uint32_t>(file.size()) - offset);
        Add16(records, packedCrc);
        records.insert(records.end(), 18, 0);
    }
    // The record table follows the encoded data, and the trailer gives its offset after the part
    // count 2.
    const std::uint32_t table = static_cast<std::uint32_t>(file.size());
    file.insert(file.end(), records.begin(), records.end());
    Bytes trailer;
    Add16(trailer, 2);
    Add32(trailer, table);
    for (std::uint32_t v : {0x01020304u, 0x01000000u, 4u, 20u, 0x40u, 0u, 0u, 0x200000u, 0u}) Add32(trailer, v);
    trailer.insert(trailer.end(), 18, 0);
    Add32(trailer, 0x03031998);
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

TEST(PanelsimPty, PreloadedDocumentFormsTheImageDirectory) {
    const Bytes image = Pattern(40000, 3);
    PanelsimProcess probe({});
    const std::string path = probe.FileInDir("image.img");
    const Bytes doc = MakeDocument(image);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(doc.data()),
                                                static_cast<std::streamsize>(doc.size()));

    PanelsimProcess sim({"--preload", path});
    sim.Connect();
    Reply header = sim.Exchange(Request(1, kImageArea, 64, 0));
    // 80 is 16 plus the 64-byte header.
    ASSERT_EQ(header.packet.size(), 80u);
    const std::uint8_t* h = header.payload();
    EXPECT_EQ(Le32(h), 0x19101998u);
    // The preload places the header at kImageArea and the image right behind it, fills in
    // StorageAddress, and turns NextHeaderAddress from 0xFFFFFFFF into 0.
    EXPECT_EQ(Le32(h + 0x0A), kImageArea + 64) << "StorageAddress";
    EXPECT_EQ(Le32(h + 0x2C), 0u) << "NextHeaderAddress";
    EXPECT_EQ(Le32(h + 0x12), 40000u);
    Reply sum = sim.Exchange(Request(6, Le32(h + 0x0A), Le32(h + 0x12), 1));
    EXPECT_EQ(Le16(sum.payload()), Le16(h + 0x18)) << "the panel's checksum matches StoredCrc";
    sim.Stop();
    const Bytes dump = sim.Dump();
    // 0x10040 is kImageArea's offset 0x10000 plus the 64-byte header.
    EXPECT_EQ(Bytes(dump.begin() + 0x10040, dump.begin() + 0x10040 + 40000), image);
}

TEST(PanelsimPty, LoadPutsRawBytesIntoTheFlash) {
    PanelsimProcess probe({});
    const std::string path = probe.FileInDir("raw.bin");
    std::ofstream(path, std::ios::binary) << "hello";
    // --load takes an address and a path joined by a colon, and copies the file's bytes into flash
    // at that address.
    PanelsimProcess sim({"--load", "0xBFC20010:" + path});
    sim.Connect();
    Reply r = sim.Exchange(Request(1, 0xBFC20010, 5, 0));
    EXPECT_EQ(std::string(r.payload(), r.payload() + 5), "hello");
}

TEST(PanelsimPty, FlashImageCarriesOverAndPatchOverwritesIt) {
    PanelsimProcess first({});
    first.Connect();
    first.Exchange(Request(3, 0xBFC20000, 0, 0));
    first.Exchange(Request(2, 0xBFC20000, 4, 1, {1, 2, 3, 4}));
    first.Stop();
    const std::string carried = first.FileInDir("carried.bin");
    {
        const Bytes dump = first.Dump();
        std::ofstream(carried, std::ios::binary)
            .write(reinterpret_cast<const char*>(dump.data()), static_cast<std::streamsize>(dump.size()));
    }

    // The patches apply in order: A0B0 writes 0xBFC20001 and 0xBFC20002, then C0 overwrites the
    // second byte. Byte 4 stays 0xFF from the erase.
    PanelsimProcess sim({"--flash", carried, "--patch", "0xBFC20001=A0B0", "--patch", "0xBFC20002=C0"});
    sim.Connect();
    Reply r = sim.Exchange(Request(1, 0xBFC20000, 5, 0));
    EXPECT_EQ(Bytes(r.payload(), r.payload() + 5), (Bytes{1, 0xA0, 0xC0, 4, 0xFF})) << "later patches win";
    sim.Stop();
    EXPECT_EQ(sim.Dump().size(), first.Dump().size());

    // A flash file of the wrong size, or a patch outside the flash, ends the program with status
    // 1, unlike the usage errors, which give 2.
    PanelsimProcess wrongSize({"--flash", first.ReportPath()});
    EXPECT_TRUE(wrongSize.WaitForExit());
    EXPECT_EQ(WEXITSTATUS(wrongSize.ExitStatus()), 1);
    PanelsimProcess outside({"--patch", "0x10=00"});
    EXPECT_TRUE(outside.WaitForExit());
    EXPECT_EQ(WEXITSTATUS(outside.ExitStatus()), 1);
}

int RunPanelsim(const std::string& args, std::string* output = nullptr) {
    // The command goes through the shell unquoted, so each argument string splits at spaces, and
    // stderr is merged into the captured text.
    const std::string command = std::string(PANELSIM_PATH) + " " + args + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::string text;
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    const int status = ::pclose(p);
    if (output) *output = text;
    // Returns -1 when popen fails or the program did not exit normally, for instance when killed
    // by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PanelsimCommandLine, HelpNamesEveryOption) {
    std::string help;
    ASSERT_EQ(RunPanelsim("--help", &help), 0);
    for (const char* option : {"--config", "--print-config", "--preload", "--load", "--flash", "--patch", "--boot-delay", "--booted",
                               "--boot-answer", "--sync-after", "--sync-answer", "--compress", "--erase-time",
                               "--frame-timeout", "--throttle", "--fault", "--once", "--once-grace", "--report",
                               "--dump", "--trace", "--verbose", "--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST(PanelsimCommandLine, BadUsageEndsWithStatusTwo) {
    // Each string must end in status 2. "--fault drop" gives the fault no @ trigger, "stray" is an
    // unknown positional word, and even the missing config file counts as a usage error.
    for (const char* args : {"--bogus", "--fault nonsense@1", "--fault drop", "--compress sometimes",
                             "--boot-delay soon", "--patch 0xBFC20000", "--patch 0xBFC20000=0G", "--config /nonexistent/panel.cfg", "stray"})
        EXPECT_EQ(RunPanelsim(args), 2) << args;
}

TEST(PanelsimCommandLine, PrintConfigShowsTheBuiltInPanel) {
    std::string text;
    ASSERT_EQ(RunPanelsim("--print-config", &text), 0);
    // The built-in panel is printed as key = value lines, the form that --config reads.
    EXPECT_NE(text.find("hardware_type = 0x0040"), std::string::npos);
    EXPECT_NE(text.find("bank1 = 63 x 64"), std::string::npos);
}

}  // namespace
}  // namespace panelsim::testing
