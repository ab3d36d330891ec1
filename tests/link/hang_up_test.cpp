// A line that hangs up while the port is open (the adapter pulled out; here
// the other side of the pseudo-terminal closed) ends the running call at
// once with the driver's failure, instead of letting it run into its
// time-outs, and leaves nothing running behind.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "link_fixture.h"

namespace tarnwick::testing {
namespace {

enum class Moment { DuringTheCall, BeforeTheCall };

struct HangUpCase {
    const char* name;
    Moment moment;
    bool lineFull;  // the way to the peer is full, so a write has to wait
    std::function<int(SerialPort&)> call;
    int result;
    ErrorList errors;
    // The rate synchronisation writes its zeros without looking at their
    // results; whether one of them was under way when the line went is a
    // matter of timing, so its record may stand between the others.
    bool strayWriteRecord = false;
};

void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

int ReadAReply(SerialPort& port) {
    std::uint8_t buffer[14];
    return port.Read(buffer, sizeof buffer, 90);
}
int WriteAPacket(SerialPort& port) {
    const Bytes data(100, 0x5A);
    return port.Write(data.data(), static_cast<std::uint16_t>(data.size()));
}
int ReadPanelMemory(SerialPort&) {
    std::uint8_t buffer[64];
    return TheLink().ReadMemory(0x80000000, sizeof buffer, buffer);
}
int WriteFlash(SerialPort&) {
    const Bytes data(4096, 0x00);
    return TheLink().WriteMemory(0xBFC10000, static_cast<std::uint32_t>(data.size()), data.data());
}
int WaitForTheBootloader(SerialPort&) { return TheLink().WaitForBoot(nullptr); }
int SynchroniseTheRate(SerialPort& port) { return port.SyncBaudRate(); }

// The watcher's failure comes first whichever thread saw the hang-up first,
// then the call's own records, then those of the layers above it.
const HangUpCase kCases[] = {
    {"ReadWaitingForAReply", Moment::DuringTheCall, false, ReadAReply, 1,
     {{0x25, 0x2A}, {0x19, 0x2A}}},
    {"WriteWaitingForRoomOnTheLine", Moment::DuringTheCall, true, WriteAPacket, 1,
     {{0x25, 0x2A}, {0x1A, 0x00}}},
    {"ReadAfterTheLineHungUp", Moment::BeforeTheCall, false, ReadAReply, 1,
     {{0x25, 0x2A}, {0x18, 0x2B}}},
    {"WriteAfterTheLineHungUp", Moment::BeforeTheCall, false, WriteAPacket, 1,
     {{0x25, 0x2A}, {0x1B, 0x2B}}},
    {"MemoryReadWaitingForItsReply", Moment::DuringTheCall, false, ReadPanelMemory, 1,
     {{0x25, 0x2A}, {0x19, 0x2A}, {0x29, 0x53}, {0x1F, 0x53}}},
    {"FlashWriteAfterTheLineHungUp", Moment::BeforeTheCall, false, WriteFlash, 1,
     {{0x25, 0x2A}, {0x1B, 0x2B}, {0x2A, 0x54}, {0x1E, 0x54}}},
    {"BootWait", Moment::DuringTheCall, false, WaitForTheBootloader, kBootSendFailed,
     {{0x25, 0x2A}, {0x1C, 0x5D}}},
    {"RateSynchronisation", Moment::DuringTheCall, false, SynchroniseTheRate, 1,
     {{0x25, 0x2A}, {0x1D, 0x2A}}, true},
};

class HangUpTest : public LinkFixture, public ::testing::WithParamInterface<HangUpCase> {
protected:
    ErrorList Recorded() const {
        ErrorList errors = Errors();
        if (GetParam().strayWriteRecord) std::erase(errors, std::pair<std::uint32_t, std::uint32_t>{0x1B, 0x2B});
        return errors;
    }
    // Fills the way from the port to the peer (which takes nothing), so that
    // the port's next write finds no room.
    void FillTheLine() {
        const int fd = peer.SlaveFd();
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const Bytes chunk(4096, 0xEE);
        // The kernel moves bytes on between its buffers a little later, so
        // the line counts as full only once it has stayed full for a while.
        for (;;) {
            while (::write(fd, chunk.data(), chunk.size()) > 0) {
            }
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 100) == 0) return;
        }
    }
    // The watcher ends by itself; a spinning one would never get there.
    bool WatcherEndsWithin(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (port().Watcher() != kWatcherEnded) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

TEST_P(HangUpTest, EndsTheCallAtOnceWithTheDriversFailure) {
    const HangUpCase& c = GetParam();
    OpenAt(115200);
    if (c.lineFull) FillTheLine();
    if (c.moment == Moment::BeforeTheCall) {
        peer.HangUp();
        ASSERT_TRUE(WatcherEndsWithin(std::chrono::seconds(5)));
    } else {
        clock.SetSettleHook([this] { peer.HangUp(); });
    }

    const std::uint32_t start = port().Now();
    EXPECT_EQ(c.call(port()), c.result);
    EXPECT_TRUE(peer.HungUp()) << "the call never waited";
    EXPECT_LE(port().Elapsed(start), 2u) << "waited out time instead of noticing the hang-up";
    EXPECT_EQ(Recorded(), c.errors);
    EXPECT_EQ(ShownMessage(), "Fehler im Schnittstellentreiber");
    EXPECT_TRUE(port().LineLost());
    EXPECT_TRUE(WatcherEndsWithin(std::chrono::seconds(5)));

    // The dead device is closed without a word and without waiting for its
    // output to drain.
    const std::uint32_t closing = port().Now();
    EXPECT_EQ(port().Close(), 0);
    EXPECT_FALSE(port().IsOpen());
    EXPECT_LE(port().Elapsed(closing), 2u);
    EXPECT_EQ(Recorded(), c.errors);
}

INSTANTIATE_TEST_SUITE_P(Calls, HangUpTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick::testing
