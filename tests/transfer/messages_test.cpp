// What a command says when it fails, against panelsim: the message shown
// once, whether the log adds that the panel holds no complete operating
// system any more, and the closing line, which stays the last.
#include <algorithm>

#include "transfer_fixture.h"

namespace tarnwick::testing {
namespace {

constexpr char kIncomplete[] =
    "Das Bediengerät enthält jetzt kein vollständiges Betriebssystem: bitte den Download erneut "
    "ausführen\r\n";
constexpr char kNoAnswer[] =
    "Keine Antwort vom Bediengerät: bitte Kabel und Schnittstelle prüfen und das Bediengerät booten";
constexpr char kCancelled[] = "Der Vorgang wurde vom Anwender abgebrochen";

enum class Command { Download, DownloadNoErase, Identify, Verify };

struct MessageCase {
    const char* name;
    Command command;
    std::vector<std::string> panel;
    std::size_t cancelAfterBytes;  // 0: no cancel
    const char* shown;
    bool incomplete;  // the line that the download must be run again
    const char* closing;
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
    switch (c.command) {
    case Command::Download:
    case Command::DownloadNoErase: EXPECT_EQ(view->OnTransfer(), TransferOutcome::Failed); break;
    case Command::Identify: EXPECT_EQ(view->OnIdentify(), TransferOutcome::Failed); break;
    case Command::Verify: EXPECT_EQ(view->OnVerify(), VerifyOutcome::Failed); break;
    }
    ASSERT_EQ(prompter.shown.size(), 1u) << LogText();
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_NE(LogText().find(std::string(c.shown) + "\r\n"), std::string::npos) << LogText();
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(LastLineIsRedBold(c.closing)) << LogText();
    EXPECT_EQ(lines[lines.size() - 2].text == kIncomplete, c.incomplete) << LogText();
    EXPECT_EQ(view->PanelLeftIncomplete(), c.incomplete);
    EXPECT_TRUE(PendingErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, FailureMessageTest,
    ::testing::Values(
        // Nothing touched yet: the panel is as it was.
        MessageCase{"DownloadNeverBooted", Command::Download, {"--boot-delay", "never"}, 0,
                    "Zeitüberschreitungsfehler beim Download", false, "Transfer abgebrochen \r\n"},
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

}  // namespace
}  // namespace tarnwick::testing
