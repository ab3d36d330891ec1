// What a command says when it fails, against panelsim: the message shown
// once, whether the log adds that the panel holds no complete operating
// system any more, and the closing line, which stays the last.
#include <algorithm>

#include "app/string_table.h"
#include "transfer_fixture.h"

namespace tarnwick::testing {
namespace {

constexpr char kIncomplete[] =
    "Das Bediengerät enthält jetzt kein vollständiges Betriebssystem: bitte den Download erneut "
    "ausführen\r\n";
constexpr char kNoAnswer[] =
    "Keine Antwort vom Bediengerät: bitte Kabel und Schnittstelle prüfen und das Bediengerät booten";
constexpr char kCancelled[] = "Der Vorgang wurde vom Anwender abgebrochen";

enum class Command { Download, DownloadNoErase, Upload, Identify, Verify };

// Runs the command against the panel that was started; true when it failed.
bool RunFailing(TransferView& view, Command command) {
    switch (command) {
    case Command::Download:
    case Command::DownloadNoErase: return view.OnTransfer() == TransferOutcome::Failed;
    case Command::Upload: return view.OnUpload() == TransferOutcome::Failed;
    case Command::Identify: return view.OnIdentify() == TransferOutcome::Failed;
    case Command::Verify: return view.OnVerify() == VerifyOutcome::Failed;
    }
    return false;
}

struct MessageCase {
    const char* name;
    Command command;
    std::vector<std::string> panel;
    std::size_t cancelAfterBytes;  // 0: no cancel
    const char* shown;
    bool incomplete;  // the line that the download must be run again
    const char* closing;
    bool hint = false;  // the line what to do follows the message in the log
};
class FailureMessageTest : public TransferTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(FailureMessageTest, SaysWhatHappenedAndWhatToDo) {
    const MessageCase& c = GetParam();
    // A handshake that waits in vain takes no time; one that is answered
    // keeps the synchronisation's short pauses real.
    if (std::find(c.panel.begin(), c.panel.end(), "--boot-delay") != c.panel.end()) clock.SetSleepGrace(0);
    AddImage(TestImage{1, CodeLikeData(100000, 14)});
    if (c.command == Command::DownloadNoErase) app.eraseFlash = 0;
    if (c.cancelAfterBytes != 0) status.cancelAfterBytes = c.cancelAfterBytes;
    StartPanel(kKv40, c.panel);
    EXPECT_TRUE(RunFailing(*view, c.command));
    ASSERT_EQ(prompter.shown.size(), 1u) << LogText();
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_NE(LogText().find(std::string(c.shown) + "\r\n"), std::string::npos) << LogText();
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(LastLineIsRedBold(c.closing)) << LogText();
    const bool hinted = LogText().find(std::string(c.shown) + "\r\n" + kNoAnswer + "\r\n") != std::string::npos;
    EXPECT_EQ(hinted, c.hint) << LogText();
    EXPECT_EQ(lines[lines.size() - 2].text == kIncomplete, c.incomplete) << LogText();
    EXPECT_EQ(view->PanelLeftIncomplete(), c.incomplete);
    EXPECT_TRUE(PendingErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, FailureMessageTest,
    ::testing::Values(
        // Nothing touched yet: the panel is as it was.
        // The time-out is the message as ever; the next line says what to do.
        MessageCase{"DownloadNeverBooted", Command::Download, {"--boot-delay", "never"}, 0,
                    "Zeitüberschreitungsfehler beim Download", false, "Transfer abgebrochen \r\n", true},
        MessageCase{"NoEraseDownloadNeverBooted", Command::DownloadNoErase, {"--boot-delay", "never"}, 0,
                    "Zeitüberschreitungsfehler beim Download", false, "Transfer abgebrochen \r\n", true},
        MessageCase{"UploadNeverBooted", Command::Upload, {"--boot-delay", "never"}, 0,
                    "Zeitüberschreitungsfehler beim Download", false, "Rücktransfer abgebrochen\r\n", true},
        MessageCase{"DownloadWithoutSynchronisation", Command::Download, {"--sync-after", "never"}, 0,
                    "Fehler bei der Erkennung der Baudrate", false, "Transfer abgebrochen \r\n"},
        // Erased, or erased and half written: it must be run again.
        MessageCase{"DownloadCancelledWhileWriting", Command::Download, {}, 16385, kCancelled, true,
                    "Transfer abgebrochen \r\n"},
        MessageCase{"DownloadRefusedWrite", Command::Download, {"--fault", "error@write:1"}, 0,
                    "Zugriff auf eine im Gerät ungültige Adresse", true, "Transfer abgebrochen \r\n"},
        MessageCase{"DownloadFailedErase", Command::Download, {"--fault", "error@erase:1"}, 0,
                    "Zugriff auf eine im Gerät ungültige Adresse", true, "Transfer abgebrochen \r\n"},
        MessageCase{"NoEraseDownloadRefusedWrite", Command::DownloadNoErase,
                    {"--fault", "error@write:1"}, 0, "Zugriff auf eine im Gerät ungültige Adresse", true,
                    "Transfer abgebrochen \r\n"},
        // Commands that only look speak of the panel, not of a download.
        MessageCase{"IdentifyNeverBooted", Command::Identify, {"--boot-delay", "never"}, 0, kNoAnswer,
                    false, "Bediengerät-Info abgebrochen\r\n"},
        MessageCase{"VerifyNeverBooted", Command::Verify, {"--boot-delay", "never"}, 0, kNoAnswer, false,
                    "Prüfung abgebrochen\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The boot prompt fits the job: only a command that writes warns that the
// panel's data and licences are lost.
struct PromptCase {
    const char* name;
    Command command;
    bool warns;
};
class BootPromptTest : public TransferTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(BootPromptTest, WarnsOnlyBeforeWriting) {
    const PromptCase& c = GetParam();
    status.cancelAtOnce = true;
    AddImage(TestImage{1, CodeLikeData(500, 6)});
    if (c.command == Command::DownloadNoErase) app.eraseFlash = 0;
    StartPanel(kKv40, {"--boot-delay", "never"});
    EXPECT_TRUE(RunFailing(*view, c.command));
    const auto texts = status.record->texts;
    ASSERT_FALSE(texts.empty());
    const std::string& prompt = texts.front();
    EXPECT_EQ(prompt.rfind("Bitte das Bediengerät booten ...\n\n", 0), 0u) << prompt;
    EXPECT_EQ(prompt.find("Achtung !") != std::string::npos, c.warns) << prompt;
    EXPECT_EQ(prompt.find("Lizenzen") != std::string::npos, c.warns) << prompt;
    EXPECT_EQ(prompt == tarnwick::Text(10061), c.warns) << prompt;
    EXPECT_EQ(Shown(), kCancelled);
}

INSTANTIATE_TEST_SUITE_P(Jobs, BootPromptTest,
                         ::testing::Values(PromptCase{"Download", Command::Download, true},
                                           PromptCase{"NoEraseDownload", Command::DownloadNoErase, true},
                                           PromptCase{"Upload", Command::Upload, false},
                                           PromptCase{"Identify", Command::Identify, false},
                                           PromptCase{"Verify", Command::Verify, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick::testing
