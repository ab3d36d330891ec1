/*
 * Checks how a console status dialog writes progress to a stream. Drive wires a
 * ConsoleStatusDialog to a string stream and to a clock that moves only when the test advances it,
 * then sets a text, a total and progress, calling Render after each step and Render(true) to
 * close. Plain output is expected as one line per change; terminal output redraws one line with
 * carriage return and erase-line codes. Further cases cover a text shared between dialogs, the
 * boot countdown, quiet mode and byte formatting.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/console_progress.h"

namespace tarnwick::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Drives a console dialog as a worker would, one second per mebibyte.
struct Drive {
    std::ostringstream out;
    Clock::time_point now{};
    std::unique_ptr<ConsoleStatusDialog> dialog;

    explicit Drive(bool terminal, bool quiet = false) {
        ConsoleProgressOptions o;
        o.out = &out;
        o.terminal = terminal;
        o.quiet = quiet;
        o.barWidth = 10;
        // The dialog reads time only through this lambda, so elapsed time is exactly what the test
        // added to now.
        o.clock = [this] { return now; };
        dialog = std::make_unique<ConsoleStatusDialog>(o);
    }
    std::string Run() {
        dialog->SetText("Komprimiere das CE-Image ...");
        dialog->ShowProgress();
        // 4u << 20 is 4 MiB; four steps of 1 MiB each give 25, 50, 75 and 100 %.
        dialog->SetTotal(4u << 20);
        dialog->Render(false);
        for (int i = 0; i < 4; ++i) {
            now += std::chrono::seconds(1);
            dialog->AddProgress(1u << 20);
            dialog->Render(false);
        }
        // The closing render; in plain output the 100 % line then carries the run time, four fake
        // seconds here.
        dialog->Render(true);
        return out.str();
    }
};

TEST(ConsoleProgress, PlainOutputIsAFewLinesWithoutRedraws) {
    Drive d(false);
    // Each step adds 1 MiB in 1 s, so every line reads 1.0 MiB/s.
    EXPECT_EQ(d.Run(),
              "Komprimiere das CE-Image ...\n"
              " 25 %  1.0 MiB / 4.0 MiB  1.0 MiB/s\n"
              " 50 %  2.0 MiB / 4.0 MiB  1.0 MiB/s\n"
              " 75 %  3.0 MiB / 4.0 MiB  1.0 MiB/s\n"
              "100 %  4.0 MiB / 4.0 MiB  1.0 MiB/s  (4.0 s)\n");
}

TEST(ConsoleProgress, ATerminalGetsABarRedrawnInPlace) {
    Drive d(true);
    const std::string out = d.Run();
    EXPECT_EQ(out.rfind("Komprimiere das CE-Image ...\n", 0), 0u);
    // With barWidth 10, 25 % gives two '#' (2.5 rounded down); "\r\033[K" goes to the line start
    // and erases it before each redraw.
    EXPECT_NE(out.find("\r\033[K[##--------]  25 %  1.0 MiB / 4.0 MiB  1.0 MiB/s"), std::string::npos);
    EXPECT_NE(out.find("\r\033[K[##########] 100 %  4.0 MiB / 4.0 MiB  1.0 MiB/s\n"),
              std::string::npos);
    // A trailing newline keeps whatever the console prints next off the bar's line.
    EXPECT_EQ(out.back(), '\n');
}

TEST(ConsoleProgress, ATextClearsTheBarAndStandsOnItsOwnLine) {
    Drive d(true);
    d.dialog->ShowProgress();
    d.dialog->SetTotal(100);
    d.dialog->AddProgress(50);
    d.dialog->Render(false);
    // The CR LF around the text are dropped; the bar line is erased and the text printed on a line
    // of its own.
    d.dialog->SetText("\r\nDaten werden transferiert ...\r\n");
    d.dialog->Render(false);
    const std::string out = d.out.str();
    EXPECT_NE(out.find("\r\033[KDaten werden transferiert ...\n"), std::string::npos);
}

// The dialogs of one command share what they printed last: the next step
// that opens with the same text (the connection ends with "Lese
// Informationen ...", the panel information begins with it) prints it once.
TEST(ConsoleProgress, TheNextDialogDoesNotRepeatTheLastText) {
    std::ostringstream out;
    ConsoleProgressOptions o;
    o.out = &out;
    // Every dialog built from o gets this one shared string, which is how a dialog knows the text
    // its predecessor printed last.
    o.lastTextLine = std::make_shared<std::string>();
    for (const char* text : {"Verbindungsaufbau ...", "Lese Informationen ...", "Lese Informationen ...",
                             "Fertig"}) {
        ConsoleStatusDialog dialog(o);
        dialog.SetText(text);
        dialog.Render(true);
    }
    EXPECT_EQ(out.str(), "Verbindungsaufbau ...\nLese Informationen ...\nFertig\n");
}

// The boot wait: the prompt stays, its time left runs on the progress line
// (a log file gets it once a minute) and goes when the panel answers.
TEST(ConsoleProgress, TheBootWaitShowsItsTimeLeft) {
    const struct {
        bool terminal;
        const char* expected;
    } cases[] = {
        {true,
         "Bitte das Bediengerät booten ...\n"
         "\r\033[Knoch 4:57\r\033[Knoch 4:32\r\033[Knoch 3:59"
         "\r\033[KLese Informationen vom Bediengerät ...\n"},
        {false,
         "Bitte das Bediengerät booten ...\n"
         "noch 4:57\nnoch 3:59\n"
         "Lese Informationen vom Bediengerät ...\n"},
    };
    for (const auto& c : cases) {
        Drive d(c.terminal);
        d.dialog->SetText("Bitte das Bediengerät booten ...");
        // 297 s is 4:57, printed once although given twice; 272 s (4:32) is still minute 4, so
        // only the terminal shows it; 239 s (3:59) starts a new minute and shows in both.
        for (std::uint32_t seconds : {297u, 297u, 272u, 239u}) {
            d.dialog->ShowTimeLeft(seconds);
            d.dialog->Render(false);
        }
        // Hiding the countdown first lets the next text overwrite its line on a terminal.
        d.dialog->HideTimeLeft();
        d.dialog->SetText("Lese Informationen vom Bediengerät ...");
        d.dialog->Render(false);
        d.dialog->Render(true);
        EXPECT_EQ(d.out.str(), c.expected) << (c.terminal ? "terminal" : "plain");
    }
}

TEST(ConsoleProgress, QuietShowsNothing) {
    // Quiet wins over terminal: not even the text is written.
    Drive d(true, true);
    EXPECT_EQ(d.Run(), "");
}

TEST(ConsoleProgress, BytesReadLikeAPersonWouldSayThem) {
    EXPECT_EQ(ConsoleStatusDialog::FormatBytes(17), "17 B");
    EXPECT_EQ(ConsoleStatusDialog::FormatBytes(512 * 1024), "512 KiB");
    // 12900000 / 1048576 is 12.30, shown with one decimal; GiB get two decimals and an exact 512
    // KiB gets none.
    EXPECT_EQ(ConsoleStatusDialog::FormatBytes(12900000), "12.3 MiB");
    EXPECT_EQ(ConsoleStatusDialog::FormatBytes(3ull << 30), "3.00 GiB");
}

}  // namespace
}  // namespace tarnwick::cli
