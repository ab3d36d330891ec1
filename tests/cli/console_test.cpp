/*
 * Checks the console side of logging, messages and batch commands. ConsoleLog writes log text to a
 * FILE, turning CR LF into LF and adding ANSI colour and style codes only when told it writes to a
 * terminal. ConsolePrompter turns each message box into one line on its stream, answers with fixed
 * batch choices and refuses file dialogs. FindCliCommand looks up a command row by id. Captured
 * gives each test a temporary FILE to write to and read back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/console_log.h"
#include "cli/console_prompter.h"

namespace tarnwick {
namespace {

// Everything written to a temporary stream.
class Captured {
public:
    // An unnamed temporary file, removed on close, so the code under test writes to a real FILE*
    // as it would to stdout.
    Captured() : file_(std::tmpfile()) {}
    ~Captured() { std::fclose(file_); }
    std::FILE* get() const { return file_; }
    // Flushes and rewinds first so that everything written through get() is read from the start.
    std::string Text() const {
        std::fflush(file_);
        std::rewind(file_);
        std::string all;
        char buffer[256];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) all.append(buffer, n);
        return all;
    }

private:
    std::FILE* file_;
};

TEST(ConsoleLog, PlainWhenNotATerminal) {
    Captured out;
    ConsoleLog log(out.get(), false);
    // A line ending becomes a bare newline; text without one stays open, so "Importiere /x.NB0..."
    // and "Ok" end up on one line.
    log.AppendLog("Transfer läuft...\r\n");
    log.AppendLog("Transfer abgebrochen \r\n", kLogRed, kLogBold);
    log.AppendLog("Importiere /x.NB0...");
    log.AppendLog("Ok\r\n");
    EXPECT_EQ(out.Text(), "Transfer läuft...\nTransfer abgebrochen \nImportiere /x.NB0...Ok\n");
}

TEST(ConsoleLog, RedBoldOnATerminalEndsBeforeTheLineBreak) {
    // The reset code comes before the newline, so the colour never runs into the next line.
    EXPECT_EQ(ConsoleLog::Render("Transfer abgebrochen \r\n", kLogRed, kLogBold, true),
              "\x1b[1;31mTransfer abgebrochen \x1b[0m\n");
    EXPECT_EQ(ConsoleLog::Render("Ok\r\n", kLogBlack, kLogNormal, true), "Ok\n");
    // Italic (3) and underline (4) are joined in one escape sequence.
    EXPECT_EQ(ConsoleLog::Render("x", kLogBlack, kLogItalic | kLogUnderline, true), "\x1b[3;4mx\x1b[0m");
    // A leading CR LF stays inside the colour as a plain newline; only the last one moves behind
    // the reset.
    EXPECT_EQ(ConsoleLog::Render("\r\nImage 0 hat falsche Signatur\r\n", kLogRed, kLogBold, true),
              "\x1b[1;31m\nImage 0 hat falsche Signatur\x1b[0m\n");
    EXPECT_EQ(ConsoleLog::Render("a\r\n", kLogRed, kLogBold, false), "a\n");
}

TEST(ConsolePrompter, MessageBoxIsOneLineOnStderr) {
    Captured err;
    ConsolePrompter prompter(err.get());
    // The inner newline becomes " / ", trailing spaces are dropped and the exclamation icon adds
    // the "Warnung:" prefix.
    EXPECT_EQ(prompter.MessageBox("Es ist ein Fehler aufgetreten \nCode: 0x54 Funktion: 0x1e ",
                                  MessageIcon::Exclamation, MessageButtons::Ok),
              MessageAnswer::Ok);
    EXPECT_EQ(err.Text(),
              "Tarnwick: Warnung: Es ist ein Fehler aufgetreten / Code: 0x54 Funktion: 0x1e\n");
}

TEST(ConsolePrompter, BatchAnswers) {
    Captured err;
    ConsolePrompter prompter(err.get());
    EXPECT_EQ(prompter.MessageBox("Bitte das Bediengerät booten ...", MessageIcon::Information,
                                  MessageButtons::OkCancel),
              MessageAnswer::Ok);
    EXPECT_EQ(prompter.MessageBox("?", MessageIcon::Question, MessageButtons::YesNo),
              MessageAnswer::Yes);
    // The save question: a batch run discards its document.
    EXPECT_EQ(prompter.MessageBox("Änderungen in Neu speichern?", MessageIcon::Exclamation,
                                  MessageButtons::YesNoCancel),
              MessageAnswer::No);
    EXPECT_FALSE(prompter.OpenFileDialog({}).has_value());
    EXPECT_FALSE(prompter.SaveFileDialog({}).has_value());
    const std::string text = err.Text();
    // Five lines: one for each of the three message boxes and one for each refused file dialog.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
}

TEST(ConsolePrompter, MultiLineMessages) {
    // The empty line between the first two parts yields no extra separator, and icon None adds no
    // prefix.
    EXPECT_EQ(ConsolePrompter::MessageLine(
                  "Bitte das Bediengerät booten ...\n\nAchtung !\nWenn Sie", MessageIcon::None),
              "Tarnwick: Bitte das Bediengerät booten ... / Achtung ! / Wenn Sie");
    EXPECT_EQ(ConsolePrompter::MessageLine("Datei nicht gefunden", MessageIcon::Error),
              "Tarnwick: Fehler: Datei nicht gefunden");
}

TEST(CliCommands, EveryBatchCommandHasARow) {
    // Each listed id needs a row with a keyword; 57601 must have no row.
    for (std::uint32_t id : {32771u, 32772u, 32775u}) {
        const CliCommand* command = FindCliCommand(id);
        ASSERT_NE(command, nullptr) << id;
        EXPECT_NE(std::string(command->keyword), "");
    }
    EXPECT_EQ(FindCliCommand(57601), nullptr);
}

}  // namespace
}  // namespace tarnwick
