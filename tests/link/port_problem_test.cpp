// A local port that is not available says why, in the log line the transfer
// commands write before the message: the device, and what stood in its way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "link_fixture.h"
#include "support/nb0_builder.h"

namespace tarnwick::testing {
namespace {

using LocalPortProblemTest = LinkFixture;

TEST_F(LocalPortProblemTest, NamesThePortTheDeviceAndWhatHoldsIt) {
    TempFolder locks;
    // Shared by reference between the flock case's claim and release, so release closes the
    // descriptor that claim opened.
    int otherFd = -1;
    const std::string pty = peer.Path();
    // The lock file name is "LCK.." followed by the last path part of the device, so a
    // pseudo-terminal at /dev/pts/5 gives "LCK..5".
    const std::string lockName = "LCK.." + std::filesystem::path(pty).filename().string();
    // One way the device can be unavailable: claim sets it up before the open, release undoes it
    // afterwards, and reason is the text expected after the device in the log line.
    struct Case {
        const char* what;
        std::string device;
        std::function<void()> claim, release;
        std::string reason;
    };
    const Case cases[] = {
        {"missing", "/dev/no-such-tty-here", [] {}, [] {}, "Gerät nicht vorhanden"},
        {"flock", pty,
         [&] {
             otherFd = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
             ASSERT_EQ(::flock(otherFd, LOCK_EX | LOCK_NB), 0);
         },
         [&] { ::close(otherFd); }, "von einem anderen Programm belegt"},
        {"exclusive mode", pty, [&] { ASSERT_EQ(::ioctl(peer.SlaveFd(), TIOCEXCL), 0); },
         [&] { ::ioctl(peer.SlaveFd(), TIOCNXCL); }, "von einem anderen Programm im exklusiven Modus geöffnet"},
        {"lock file", pty,
         [&] {
             // Only this case looks in the temporary lock folder, and its release empties the list
             // again. The lock file itself stays, but later opens no longer look for it.
             port().SetLockFolders({locks.Path()});
             // The lock file holds this test's own process id, which is why the expected reason
             // ends with getpid().
             std::ofstream(locks.File(lockName)) << std::to_string(::getpid()) << "\n";
         },
         [&] { port().SetLockFolders({}); },
         "von einem anderen Programm gesperrt: Sperrdatei " + locks.File(lockName) + " des Prozesses " +
             std::to_string(::getpid())},
    };
    for (const Case& c : cases) {
        // Every port index resolves to this case's device. Index 0 is the one the expected text
        // calls COM1.
        port().SetPathResolver([device = c.device](int) { return device; });
        port().Configure(0, 115200, kLinkQueueSize);
        c.claim();
        EXPECT_EQ(port().Open(), 2) << c.what;
        EXPECT_EQ(port().TakeProblem(), "Schnittstelle COM1 (" + c.device + "): " + c.reason + "\r\n") << c.what;
        // TakeProblem hands out the stored text and empties it, so a second call returns "".
        EXPECT_EQ(port().TakeProblem(), "") << c.what << ": shown once";
        // Releasing and clearing the error records before the next case keeps one claim or one
        // error from showing up in the next case.
        c.release();
        ClearErrors();
    }
    // An open that succeeds leaves nothing to say.
    port().SetPathResolver([pty](int) { return pty; });
    // Every claim has been released by now, so the pseudo-terminal opens with 0.
    ASSERT_EQ(port().Open(), 0);
    EXPECT_EQ(port().TakeProblem(), "");
}

}  // namespace
}  // namespace tarnwick::testing
