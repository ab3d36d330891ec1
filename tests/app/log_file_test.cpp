// The log kept on disk: a stamp per job, plain text, one file a day, and a
// clean-up by age that never takes a file another copy is writing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/log_file.h"
#include "app/start_request.h"
#include "app/temp_folder.h"

namespace tarnwick {
namespace {

using testing::TempFolder;

// Reads the raw bytes, so the line ends are compared exactly as the log wrote them ("\r\n" comes
// out as "\n").
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 2026-03-04 10:20:30 local time.
std::time_t Moment(int day, int hour = 10) {
    // tm_mon counts from 0, so 2 is March. tm_isdst -1 lets mktime work out daylight saving, so
    // the hour stays as given when the result is read back as local time.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = 20;
    tm.tm_sec = 30;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void SetAge(const std::string& path, std::time_t when) {
    // Sets both access and modification time, so RemoveOldLogs sees the file as that old.
    const utimbuf times{when, when};
    ::utime(path.c_str(), &times);
}

TEST(LogFile, EachJobBeginsWithItsStampAndTheLinesArePlainText) {
    TempFolder dir;
    LogFile file;
    std::time_t now = Moment(4);
    // The clock comes through now. Adding 65 s to the local moves the second stamp from 10:20:30
    // to 10:21:35.
    file.now = [&now] { return now; };
    ASSERT_TRUE(file.Open(dir / "sub/run.log"));
    file.BeginJob("Download");
    file.Write("Transfer läuft...\r\n");
    file.Write("Zeitüberschreitungsfehler beim Download\r\n");
    // A job that writes nothing leaves no stamp. The blank line appears only between jobs that
    // wrote something.
    file.BeginJob("Öffnen");  // writes nothing: leaves nothing
    file.BeginJob("Upload");
    now += 65;
    file.Write("Rücktransfer läuft ...\r\nOk\r\n");
    EXPECT_EQ(Read(dir / "sub/run.log"),
              "==== 2026-03-04 10:20:30  Download\n"
              "Transfer läuft...\n"
              "Zeitüberschreitungsfehler beim Download\n"
              "\n"
              "==== 2026-03-04 10:21:35  Upload\n"
              "Rücktransfer läuft ...\nOk\n");
    // A second run appends below the first.
    file.Close();
    // A second LogFile on the same path appends: a blank line, then its own stamp, follow the
    // earlier content.
    LogFile again;
    again.now = [&now] { return now; };
    ASSERT_TRUE(again.Open(dir / "sub/run.log"));
    again.BeginJob("Download");
    again.Write("x\r\n");
    EXPECT_NE(Read(dir / "sub/run.log").find("Ok\n\n==== 2026-03-04 10:21:35  Download\nx\n"), std::string::npos);
}

TEST(LogFile, AFileThatCannotBeOpenedSaysWhy) {
    TempFolder dir;
    dir.Write("plain", "a file, not a folder");
    LogFile file;
    std::string why;
    // A folder cannot be made under a plain file, so Open fails and fills why. The Write after it
    // must do nothing harmful.
    EXPECT_FALSE(file.Open(dir / "plain/run.log", &why));
    EXPECT_FALSE(why.empty());
    file.Write("nothing happens\r\n");
}

TEST(LogFile, OneFileADayAlsoAcrossMidnight) {
    TempFolder dir;
    LogFile file;
    // Starts at 23:20 on the 4th. The write at 01:20 on the 5th still goes to the old day's file;
    // only the next BeginJob opens the file for the new day.
    std::time_t now = Moment(4, 23);
    file.now = [&now] { return now; };
    ASSERT_TRUE(file.OpenDaily(dir.Path()));
    EXPECT_EQ(file.Path(), dir / "tarnwick-2026-03-04.log");
    file.BeginJob("Download");
    file.Write("a\r\n");
    now = Moment(5, 1);
    file.Write("still the same job\r\n");
    file.BeginJob("Upload");
    file.Write("b\r\n");
    EXPECT_EQ(file.Path(), dir / "tarnwick-2026-03-05.log");
    EXPECT_EQ(Read(dir / "tarnwick-2026-03-04.log"),
              "==== 2026-03-04 23:20:30  Download\na\nstill the same job\n");
    EXPECT_EQ(Read(dir / "tarnwick-2026-03-05.log"), "==== 2026-03-05 01:20:30  Upload\nb\n");
}

TEST(LogFile, OldFilesGoByAgeOnlyAndNeverWhileInUse) {
    TempFolder dir;
    const std::time_t now = Moment(30);
    // A file 31 days old goes and one 29 days old stays, so the age limit lies between them. Files
    // without the tarnwick- prefix are never touched.
    const std::time_t old = now - 31 * 24 * 3600, recent = now - 29 * 24 * 3600;
    const std::string gone = dir.Write("tarnwick-2026-01-01.log", "old\n");
    const std::string kept = dir.Write("tarnwick-2026-02-01.log", "recent\n");
    const std::string inUse = dir.Write("tarnwick-2026-01-02.log", "old, still written\n");
    const std::string other = dir.Write("notes-2026-01-01.log", "not ours\n");
    SetAge(gone, old);
    SetAge(kept, recent);
    SetAge(inUse, old);
    SetAge(other, old);
    LogFile writer;
    ASSERT_TRUE(writer.Open(inUse));

    // The first pass removes only "gone", since inUse is held open by writer. After Close the
    // second pass removes inUse; a missing folder gives 0.
    EXPECT_EQ(RemoveOldLogs(dir.Path(), now), 1);
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_TRUE(std::filesystem::exists(inUse));
    EXPECT_TRUE(std::filesystem::exists(other));
    writer.Close();
    EXPECT_EQ(RemoveOldLogs(dir.Path(), now), 1);
    EXPECT_FALSE(std::filesystem::exists(inUse));
    EXPECT_EQ(RemoveOldLogs(dir.Path() + "/missing", now), 0);
}

TEST(LogFile, FolderFollowsXdgStateHome) {
    const char* saved = std::getenv("XDG_STATE_HOME");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_STATE_HOME", "/srv/state/", 1);
    EXPECT_EQ(LogFolder(), "/srv/state/tarnwick/logs");
    ::setenv("XDG_STATE_HOME", "relative", 1);  // invalid by the XDG rules
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    if (!home.empty()) {
        EXPECT_EQ(LogFolder(), home + "/.local/state/tarnwick/logs");
    }
    if (saved) {
        ::setenv("XDG_STATE_HOME", keep.c_str(), 1);
    } else {
        ::unsetenv("XDG_STATE_HOME");
    }
}

TEST(StartRequest, HelpVersionAndNothing) {
    struct Case {
        std::vector<std::string> args;
        bool nothingIsUsage;
        StartRequest expected;
    };
    // nothingIsUsage decides whether empty arguments give ShortUsage or Run. -h, -H or --help give
    // Help anywhere in the list; any other keyword means Run.
    const Case cases[] = {
        {{}, true, StartRequest::ShortUsage},
        {{}, false, StartRequest::Run},
        {{"-h"}, true, StartRequest::Help},
        {{"-COM1", "-H"}, false, StartRequest::Help},
        {{"--help"}, false, StartRequest::Help},
        {{"--version"}, true, StartRequest::Version},
        {{"-HWT"}, true, StartRequest::Run},
        {{"-DOWNLOAD", "x.img"}, true, StartRequest::Run},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyStart(c.args, c.nothingIsUsage), c.expected);
}

}  // namespace
}  // namespace tarnwick
