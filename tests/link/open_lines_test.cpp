// The table of open lines that a signal's end of the program gives back:
// the exclusive mode of a pseudo-terminal (low latency does not exist there;
// its flags take the same way).
#include "link/open_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::testing {
namespace {

class OpenLinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        line = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(line, 0);
        ASSERT_EQ(::ioctl(line, TIOCEXCL), 0);
    }
    void TearDown() override {
        ForgetOpenLine(line);
        if (line >= 0) ::close(line);
        if (master >= 0) ::close(master);
    }
    bool Exclusive() const {
        int exclusive = 0;
        return ::ioctl(line, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    }
    int master = -1, line = -1;
};

TEST_F(OpenLinesTest, GivesBackWhatIsNotedAndNothingForgotten) {
    RegisterOpenLine(line, std::nullopt, true);
    GiveBackAllOpenLines();
    EXPECT_FALSE(Exclusive());

    ASSERT_EQ(::ioctl(line, TIOCEXCL), 0);
    ForgetOpenLine(line);
    GiveBackAllOpenLines();
    EXPECT_TRUE(Exclusive()) << "a line closed in order is no longer touched";
}

TEST_F(OpenLinesTest, TheEndBySignalGivesBackFirstAndEndsByTheSignal) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        ASSERT_EQ(::ioctl(line, TIOCEXCL), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // The child's own descriptor on the same terminal, as a program's port.
            RegisterOpenLine(line, std::nullopt, true);
            if (!GiveBackOpenLinesOnTermination()) ::_exit(3);
            ::raise(sig);
            ::_exit(4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_FALSE(Exclusive());
    }
}

}  // namespace
}  // namespace tarnwick::testing
