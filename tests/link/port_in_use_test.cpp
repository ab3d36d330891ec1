// A port that another program holds is refused at once, for root as well (the
// tests run as root here, where the exclusive mode alone stops nothing), and
// the other program's claim is left exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "link_fixture.h"
#include "support/nb0_builder.h"

namespace tarnwick::testing {
namespace {

// Declared ahead because ClaimCase's functions take the fixture by reference before its class is
// complete.
class PortInUseTest;

// One way another program can hold the device. claim takes it, stillClaimed checks that the
// refused open left it intact, and release gives it back so the second open can succeed.
struct ClaimCase {
    const char* name;
    // Claims the port the way another program would.
    std::function<void(PortInUseTest&)> claim;
    // Whether the other program still holds it after our attempt.
    std::function<bool(PortInUseTest&)> stillClaimed;
    std::function<void(PortInUseTest&)> release;
};

void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }

// Text form: the id right-aligned in ten columns, then a line end. For example, pid 42 gives eight
// spaces, "42" and "\n".
std::string AsciiPid(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}
// Binary form: the four bytes of the id as a 32-bit integer in the machine's byte order.
std::string BinaryPid(pid_t pid) {
    const std::int32_t value = pid;
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}
// As common terminal programs write it: the id, then their name and user.
std::string TerminalProgramLock(pid_t pid) {
    char text[64];
    std::snprintf(text, sizeof text, "%10d progname user\n", static_cast<int>(pid));
    return text;
}
// The id of a process that has ended.
pid_t DeadPid() {
    // The child ends at once and is reaped, so its id belongs to no running process when a lock is
    // written with it.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// The using-declarations make the fixture's members public, so the table's free lambdas can reach
// them.
class PortInUseTest : public LinkFixture, public ::testing::WithParamInterface<ClaimCase> {
public:
    // What the claims of the table reach.
    using LinkFixture::clock;
    using LinkFixture::peer;
    using LinkFixture::port;

    // Lock file names follow the device's last path part. A terminal at /dev/pts/3, for example,
    // gives LCK..3 inside the test's lock folder.
    std::string LockFile(const std::string& device) const {
        return locks.File("LCK.." + std::filesystem::path(device).filename().string());
    }
    void WriteLock(const std::string& device, const std::string& content) const {
        std::ofstream(LockFile(device), std::ios::binary) << content;
    }
    // Tries the flock through a fresh descriptor, and only a refusal with EWOULDBLOCK counts as
    // taken. When the lock is granted instead, closing the descriptor releases it, so the probe
    // holds nothing afterwards.
    bool FlockTaken() const {
        const int fd = ::open(peer.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return taken;
    }
    // The exclusive mode belongs to the terminal, so the peer's own descriptor reports it no
    // matter who set it.
    bool Exclusive() const {
        int exclusive = 0;
        return ::ioctl(peer.SlaveFd(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    }

    // Replaces the fixture's empty folder list in SetUp, so only the lock files the test writes
    // have a say.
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
    // The other port and descriptor are given up first, so the fixture's Close and resets find the
    // device free.
    void TearDown() override {
        if (other) other->Close();
        if (otherFd >= 0) ::close(otherFd);
        LinkFixture::TearDown();
    }
};

const ClaimCase kClaims[] = {
    {"AnotherPortOpenOnTheDevice",
     [](PortInUseTest& t) {
         // A second SerialPort on the same clock and device, with no lock folders. Its open takes
         // exclusive mode and the flock, both of which stillClaimed checks afterwards.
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
         // A flock alone, without exclusive mode. stillClaimed also checks that the refused open
         // did not turn exclusive mode on.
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
    {"LiveLockFileOfATerminalProgram",
     [](PortInUseTest& t) { t.WriteLock(t.peer.Path(), TerminalProgramLock(::getpid())); },
     [](PortInUseTest& t) { return std::filesystem::exists(t.LockFile(t.peer.Path())); },
     [](PortInUseTest& t) { t.WriteLock(t.peer.Path(), TerminalProgramLock(DeadPid())); }},
    {"LiveLockFileWithTheIdInBinary",
     [](PortInUseTest& t) { t.WriteLock(t.peer.Path(), BinaryPid(::getpid())); },
     [](PortInUseTest& t) { return std::filesystem::exists(t.LockFile(t.peer.Path())); },
     [](PortInUseTest& t) { std::filesystem::remove(t.LockFile(t.peer.Path())); }},
    {"LiveLockFileOfTheDeviceBehindAStableName",
     [](PortInUseTest& t) {
         // The port is given a symbolic link, while the lock file carries the real device's name.
         // The refusal therefore shows that the port follows the link to find the lock.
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
    // An ASSERT inside claim only returns from the lambda, so its fatal failure is checked here
    // before the test goes on.
    if (HasFatalFailure()) return;

    // Measured on the steady clock, not the virtual one, so "at once" means under one real second.
    const auto start = std::chrono::steady_clock::now();
    // 2 is the refusal result, and every claim in the table leads to the same single error record.
    EXPECT_EQ(port().Open(), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(port().IsOpen());
    EXPECT_EQ(Errors(), (ErrorList{{0x47, 0x3E}}));
    EXPECT_EQ(ShownMessage(), "Ausgewählte Schnittstelle ist nicht verfügbar");
    EXPECT_TRUE(c.stillClaimed(*this)) << "the other program's claim was disturbed";

    ClearErrors();
    // After release the same port opens with 0, holds the flock while open, and drops it on Close.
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
    // Each entry overwrites the same lock file before the open. The open succeeds and never
    // removes the file.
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
    // A live lock for /dev/ttyS9 becomes LCK..ttyS9, a different name from this device's lock, so
    // it does not refuse this open.
    WriteLock("/dev/ttyS9", AsciiPid(::getpid()));
    EXPECT_EQ(port().Open(), 0);
    EXPECT_EQ(port().Close(), 0);
    EXPECT_TRUE(Errors().empty());
}

// ---- what a lock file says ----------------------------------------------------

struct LockFileCase {
    const char* name;
    // Puts LCK..ttyX into the folder (path given).
    std::function<void(const std::string& file)> make;
    // An empty optional means FindLockClaim is expected to find no claim at all.
    std::optional<LockClaim::Kind> claim;  // none: no claim
};

void PrintTo(const LockFileCase& c, std::ostream* os) { *os << c.name; }

void WriteFile(const std::string& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
}

// A decimal id of a living process counts with or without a line end, and so do its four raw
// bytes. Digits run into letters, text alone and an empty file claim nothing. A symbolic link is a
// claim whatever its target, and a folder in the file's place is a claim that cannot be read.
const LockFileCase kLockFiles[] = {
    {"IdOfALivingProcess", [](const std::string& f) { WriteFile(f, AsciiPid(::getpid())); },
     LockClaim::Kind::Process},
    {"TerminalProgramsForm", [](const std::string& f) { WriteFile(f, TerminalProgramLock(::getpid())); },
     LockClaim::Kind::Process},
    {"IdWithoutLineEnd", [](const std::string& f) { WriteFile(f, std::to_string(::getpid())); },
     LockClaim::Kind::Process},
    {"BinaryId", [](const std::string& f) { WriteFile(f, BinaryPid(::getpid())); }, LockClaim::Kind::Process},
    {"TerminalProgramsFormOfAnEndedProcess",
     [](const std::string& f) { WriteFile(f, TerminalProgramLock(DeadPid())); }, std::nullopt},
    {"IdRunIntoText", [](const std::string& f) { WriteFile(f, "12345abc\n"); }, std::nullopt},
    {"TextOnly", [](const std::string& f) { WriteFile(f, "locked by someone\n"); }, std::nullopt},
    {"Empty", [](const std::string& f) { WriteFile(f, ""); }, std::nullopt},
    {"SymbolicLinkToALiveClaim",
     [](const std::string& f) {
         WriteFile(f + ".real", AsciiPid(::getpid()));
         std::filesystem::create_symlink(f + ".real", f);
     },
     LockClaim::Kind::SymbolicLink},
    {"SymbolicLinkToNothing",
     [](const std::string& f) { std::filesystem::create_symlink(f + ".nowhere", f); },
     LockClaim::Kind::SymbolicLink},
    {"AFolderThatCannotBeRead", [](const std::string& f) { std::filesystem::create_directory(f); },
     LockClaim::Kind::Unreadable},
};

class LockFileTest : public ::testing::TestWithParam<LockFileCase> {};

TEST_P(LockFileTest, ClaimsOrNot) {
    const LockFileCase& c = GetParam();
    TempFolder folder;
    const std::string file = folder.File("LCK..ttyX");
    c.make(file);
    // The device's last path part, ttyX, selects LCK..ttyX in the folder.
    const auto claim = FindLockClaim("/dev/ttyX", {folder.Path()});
    ASSERT_EQ(claim.has_value(), c.claim.has_value());
    if (!claim) return;
    EXPECT_EQ(claim->kind, *c.claim);
    // The claim names the lock's own path, even when that path is a link.
    EXPECT_EQ(claim->file, file);
    // Looked at only: the file is as it was.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file)));
}

INSTANTIATE_TEST_SUITE_P(Contents, LockFileTest, ::testing::ValuesIn(kLockFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// The reason names the file and the owner's id for a process claim, but only the file for a
// symbolic link, here one that points nowhere.
TEST(LockFileReason, NamesTheFileAndWhy) {
    TempFolder folder;
    const std::string file = folder.File("LCK..ttyX");
    WriteFile(file, TerminalProgramLock(::getpid()));
    const auto claim = FindLockClaim("/dev/ttyX", {folder.Path()});
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->pid, ::getpid());
    EXPECT_EQ(claim->Reason(), "Sperrdatei " + file + " des Prozesses " + std::to_string(::getpid()));
    std::filesystem::remove(file);
    std::filesystem::create_symlink("/nowhere", file);
    EXPECT_EQ(FindLockClaim("/dev/ttyX", {folder.Path()})->Reason(),
              "Sperrdatei " + file + " ist ein symbolischer Link");
}

// A lock file of another user, mode 0600: the claim cannot be read, and it
// counts. Root reads every file, so the look is made by a process that has
// given up root (as a service user would run the program).
TEST(LockFileReason, AnotherUsersFileThatCannotBeReadIsAClaim) {
    TempFolder folder;
    const std::string file = folder.File("LCK..ttyX");
    WriteFile(file, TerminalProgramLock(::getpid()));
    // The file is readable only by its owner, root, while the folder stays searchable. The child
    // can therefore reach the file but fail to read it.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    const bool root = ::geteuid() == 0;
    if (!root) GTEST_SKIP() << "needs root to make a file of another user";
    // The look happens in a child so the test process keeps root, and the result comes back as the
    // exit status.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is dropped before the user, because after setuid the process could no longer
        // change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const auto claim = FindLockClaim("/dev/ttyX", {folder.Path()});
        if (!claim) ::_exit(1);
        if (claim->kind != LockClaim::Kind::Unreadable || claim->error != EACCES) ::_exit(2);
        const std::string reason = claim->Reason();
        ::_exit(reason == "Sperrdatei " + file + " kann nicht gelesen werden: " + std::strerror(EACCES) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 no claim, 2 wrong kind, 3 could not drop root, 4 wrong reason";
}

}  // namespace
}  // namespace tarnwick::testing
