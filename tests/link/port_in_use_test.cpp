// A port that another program holds is refused at once, for root as well (the
// tests run as root here, where the exclusive mode alone stops nothing), and
// the other program's claim is left exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "link_fixture.h"
#include "support/nb0_builder.h"

namespace tarnwick::testing {
namespace {

class PortInUseTest;

struct ClaimCase {
    const char* name;
    // Claims the port the way another program would.
    std::function<void(PortInUseTest&)> claim;
    // Whether the other program still holds it after our attempt.
    std::function<bool(PortInUseTest&)> stillClaimed;
    std::function<void(PortInUseTest&)> release;
};

void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }

std::string AsciiPid(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}
std::string BinaryPid(pid_t pid) {
    const std::int32_t value = pid;
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}
// The id of a process that has ended.
pid_t DeadPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class PortInUseTest : public LinkFixture, public ::testing::WithParamInterface<ClaimCase> {
public:
    // What the claims of the table reach.
    using LinkFixture::clock;
    using LinkFixture::peer;
    using LinkFixture::port;

    std::string LockFile(const std::string& device) const {
        return locks.File("LCK.." + std::filesystem::path(device).filename().string());
    }
    void WriteLock(const std::string& device, const std::string& content) const {
        std::ofstream(LockFile(device), std::ios::binary) << content;
    }
    bool FlockTaken() const {
        const int fd = ::open(peer.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return taken;
    }
    bool Exclusive() const {
        int exclusive = 0;
        return ::ioctl(peer.SlaveFd(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    }

    TempFolder locks;
    std::unique_ptr<SerialPort> other;  // another program's open port
    int otherFd = -1;
    std::string link;  // a stable name leading to the device

protected:
    void SetUp() override {
        LinkFixture::SetUp();
        port().SetLockFolders({locks.Path()});
        port().Configure(0, 115200, kLinkQueueSize);
    }
    void TearDown() override {
        if (other) other->Close();
        if (otherFd >= 0) ::close(otherFd);
        LinkFixture::TearDown();
    }
};

const ClaimCase kClaims[] = {
    {"AnotherPortOpenOnTheDevice",
     [](PortInUseTest& t) {
         t.other = std::make_unique<SerialPort>(t.clock);
         const std::string path = t.peer.Path();
         t.other->SetPathResolver([path](int) { return path; });
         t.other->SetLockFolders({});
         t.other->Configure(0, 9600, kLinkQueueSize);
         ASSERT_EQ(t.other->Open(), 0);
     },
     [](PortInUseTest& t) {
         return t.other->IsOpen() && t.other->Watcher() == kWatcherRunning && t.Exclusive() &&
                t.FlockTaken();
     },
     [](PortInUseTest& t) { EXPECT_EQ(t.other->Close(), 0); }},
    {"AnotherProgramsFlock",
     [](PortInUseTest& t) {
         t.otherFd = ::open(t.peer.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
         ASSERT_EQ(::flock(t.otherFd, LOCK_EX | LOCK_NB), 0);
     },
     [](PortInUseTest& t) { return t.FlockTaken() && !t.Exclusive(); },
     [](PortInUseTest& t) {
         ::close(t.otherFd);
         t.otherFd = -1;
     }},
    {"AnotherProgramsExclusiveMode",
     [](PortInUseTest& t) { ASSERT_EQ(::ioctl(t.peer.SlaveFd(), TIOCEXCL), 0); },
     [](PortInUseTest& t) { return t.Exclusive(); },
     [](PortInUseTest& t) { ::ioctl(t.peer.SlaveFd(), TIOCNXCL); }},
    {"LiveLockFileWithTheIdInText",
     [](PortInUseTest& t) { t.WriteLock(t.peer.Path(), AsciiPid(::getpid())); },
     [](PortInUseTest& t) { return std::filesystem::exists(t.LockFile(t.peer.Path())); },
     [](PortInUseTest& t) { t.WriteLock(t.peer.Path(), AsciiPid(DeadPid())); }},
    {"LiveLockFileWithTheIdInBinary",
     [](PortInUseTest& t) { t.WriteLock(t.peer.Path(), BinaryPid(::getpid())); },
     [](PortInUseTest& t) { return std::filesystem::exists(t.LockFile(t.peer.Path())); },
     [](PortInUseTest& t) { std::filesystem::remove(t.LockFile(t.peer.Path())); }},
    {"LiveLockFileOfTheDeviceBehindAStableName",
     [](PortInUseTest& t) {
         t.link = t.locks.File("usb-Maker_Adapter-if00-port0");
         std::filesystem::create_symlink(t.peer.Path(), t.link);
         const std::string link = t.link;
         t.port().SetPathResolver([link](int) { return link; });
         t.WriteLock(t.peer.Path(), AsciiPid(::getpid()));
     },
     [](PortInUseTest& t) { return std::filesystem::exists(t.LockFile(t.peer.Path())); },
     [](PortInUseTest& t) { std::filesystem::remove(t.LockFile(t.peer.Path())); }},
};

TEST_P(PortInUseTest, IsRefusedAtOnceAndOpensWhenGivenBack) {
    const ClaimCase& c = GetParam();
    c.claim(*this);
    if (HasFatalFailure()) return;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port().Open(), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(port().IsOpen());
    EXPECT_EQ(Errors(), (ErrorList{{0x47, 0x3E}}));
    EXPECT_EQ(ShownMessage(), "Ausgewählte Schnittstelle ist nicht verfügbar");
    EXPECT_TRUE(c.stillClaimed(*this)) << "the other program's claim was disturbed";

    ClearErrors();
    c.release(*this);
    EXPECT_EQ(port().Open(), 0);
    EXPECT_TRUE(FlockTaken());
    EXPECT_EQ(port().Close(), 0);
    EXPECT_FALSE(FlockTaken()) << "the port's flock outlived Close";
    EXPECT_TRUE(Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Claims, PortInUseTest, ::testing::ValuesIn(kClaims),
                         [](const auto& info) { return std::string(info.param.name); });

// Lock files that claim nothing: the port opens, and the file stays.
TEST_F(PortInUseTest, LockFilesThatClaimNothingAreLeftAlone) {
    const std::pair<const char*, std::string> files[] = {
        {"of an ended process", AsciiPid(DeadPid())},
        {"of an ended process, binary", BinaryPid(DeadPid())},
        {"without a process id", "locked by someone\n"},
        {"empty", ""},
    };
    for (const auto& [what, content] : files) {
        WriteLock(peer.Path(), content);
        EXPECT_EQ(port().Open(), 0) << what;
        EXPECT_EQ(port().Close(), 0);
        EXPECT_TRUE(std::filesystem::exists(LockFile(peer.Path()))) << what;
    }
    // A live lock on another device says nothing about this one.
    std::filesystem::remove(LockFile(peer.Path()));
    WriteLock("/dev/ttyS9", AsciiPid(::getpid()));
    EXPECT_EQ(port().Open(), 0);
    EXPECT_EQ(port().Close(), 0);
    EXPECT_TRUE(Errors().empty());
}

}  // namespace
}  // namespace tarnwick::testing
