// The download against panelsim: placement, what the flash holds afterwards,
// erasing, components, the checks against the panel, and injected faults.
#include <algorithm>

#include "transfer_fixture.h"

namespace tarnwick::testing {
namespace {

// The red bold closing line every failed transfer is expected to end the log with.
constexpr char kTransferAborted[] = "Transfer abgebrochen \r\n";
// The red bold closing line of a successful download; fault tests check that it never appears.
constexpr char kBootAfterwards[] = "Bitte das Bediengerät booten ...\r\n";

// Each test passes its own seed, so each image's data can be told apart by seed.
Bytes Data(std::size_t n, std::uint32_t seed) { return CodeLikeData(n, seed); }

// One placement case: the images of the document (unplaced), and where the
// panel must hold each header and its data afterwards.
struct PlacedImage {
    // The image's type and data size as added to the document, then where its 64-byte header and
    // its data must sit in the panel's flash, and the header address it must link to (0 ends the
    // chain).
    std::uint32_t type;
    std::size_t size;
    std::uint32_t headerAddress;
    std::uint32_t storageAddress;
    std::uint32_t nextHeader;
};
struct PlacementCase {
    const char* name;
    PanelLayout panel;
    std::vector<PlacedImage> images;
};

// Runs the placement test once for each PlacementCase below, each named after its name field.
class PlacementTest : public TransferTest, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, FlashHoldsEveryPartAtItsPlaceAndTheDocumentComesBackUnchanged) {
    const PlacementCase& c = GetParam();
    std::vector<TestImage> images;
    std::uint32_t seed = 3;
    // Seeds count up from 3, so the first image gets seed 3 and the second gets seed 4.
    for (const auto& p : c.images) {
        images.push_back(TestImage{p.type, Data(p.size, seed++)});
        AddImage(images.back(), 4, c.panel.hardwareType);
    }
    // Cleared before the snapshot, so the later IsModified check shows the transfer itself left no
    // change behind.
    doc->SetModifiedFlag(false);
    const auto before = Snapshot(*doc);
    StartPanel(c.panel);

    // Streams the shown message and the log into a failure, so a failed case shows why.
    EXPECT_EQ(view->OnTransfer(), TransferOutcome::Done) << Shown() << LogText();
    EXPECT_TRUE(LastLineIsRedBold(kBootAfterwards));
    // Stopping the simulator gives back its flash contents; an empty result would make every At
    // check below meaningless.
    const Bytes flash = StopPanel();
    ASSERT_FALSE(flash.empty());
    EXPECT_EQ(sim.ReportNumber("violations"), 0);

    for (std::size_t i = 0; i < images.size(); ++i) {
        const PlacedImage& p = c.images[i];
        SCOPED_TRACE(i);
        // The expected header is the document's own record with only the two placement addresses
        // replaced, so every other field must reach the panel unchanged.
        ImageHeaderRecord expected = RecordFor(images[i], 4, c.panel.hardwareType);
        expected.StorageAddress = p.storageAddress;
        expected.NextHeaderAddress = p.nextHeader;
        const auto expectedBytes = expected.Bytes();
        const Bytes header = At(flash, c.panel.flashStart, p.headerAddress, 64);
        EXPECT_EQ(header, Bytes(expectedBytes.begin(), expectedBytes.end()));
        // Checked before Decode so a header cut short by At is never read past its end.
        ASSERT_EQ(header.size(), 64u);
        const ImageHeaderRecord placed = ImageHeaderRecord::Decode(header.data());
        EXPECT_EQ(placed.StorageAddress, p.storageAddress);
        EXPECT_EQ(placed.NextHeaderAddress, p.nextHeader);
        EXPECT_EQ(At(flash, c.panel.flashStart, p.storageAddress, p.size), images[i].stored);
    }
    // Placement taken back: addresses 0, header records as after the import.
    EXPECT_EQ(Snapshot(*doc), before);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_FALSE(view->IsPlaced());
    EXPECT_FALSE(ThePort().IsOpen());
}

// For the 0x40-type panel, data follows its header directly: 0xBFC10000 + 0x40 = 0xBFC10040. For
// the 0x400-type panel it follows at 64 + 1024 = 1088 bytes.
INSTANTIATE_TEST_SUITE_P(
    Panels, PlacementTest,
    ::testing::Values(
        PlacementCase{"CeImageOnType40", kKv40, {{1, 40000, 0xBFC10000, 0xBFC10040, 0}}},
        // The 1 KB gap behind the header of a type-0x400 panel.
        PlacementCase{"CeImageOnType400", kKv70, {{1, 20000, 0xBFC80000, 0xBFC80000 + 1088, 0}}},
        PlacementCase{"ImagePairC0", kKv40, {{0x80000000, 5000, 0xBFC10000, 0xBFC10040, 0}}},
        PlacementCase{"FamilyTen", kKv10, {{0x10001, 9000, 0x03E00000, 0x03E00040, 0}}},
        // A split image: the first part in the image area, linked to the
        // overflow at the start of the flash, below the bootloader.
        PlacementCase{"FourPartSet", kKv70,
                      {{1, 30000, 0xBFC80000, 0xBFC80000 + 1088, 0xBF800000},
                       {0x40, 12000, 0xBF800000, 0xBF800040, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The TestImage initialiser gives 0xBFC20040 for the data, 0 for the link and 0xBFC20000 for the
// header.
TEST_F(TransferTest, PlacedDocumentIsSentAsItIsWithoutPlacement) {
    // A header already placed elsewhere in the image area keeps its place.
    TestImage image{1, Data(3000, 9), 0xBFC20040, 0, 0xBFC20000};
    AddImage(image);
    const auto before = Snapshot(*doc);
    StartPanel(kKv40);
    ASSERT_EQ(view->OnTransfer(), TransferOutcome::Done) << Shown();
    const Bytes flash = StopPanel();
    // The record exactly as the document holds it, with no address overridden, since a placed
    // document is sent without placement.
    const auto record = RecordFor(image, 4, 0x40).Bytes();
    EXPECT_EQ(At(flash, kKv40.flashStart, 0xBFC20000, 64), Bytes(record.begin(), record.end()));
    EXPECT_EQ(At(flash, kKv40.flashStart, 0xBFC20040, 3000), image.stored);
    EXPECT_EQ(Snapshot(*doc), before);
}

// eraseFlash is copied into app.eraseFlash; erases is the sector count the simulator must report
// afterwards.
struct EraseCase {
    const char* name;
    int eraseFlash;
    long erases;  // sectors the panel erased
};
class EraseTest : public TransferTest, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(EraseTest, ErasesTheWholeFlashOrOnlyTheSectorsTouched) {
    app.eraseFlash = GetParam().eraseFlash;
    // 70000 bytes from 0xBFC10040 reach into the second 64 KB sector.
    AddImage(TestImage{1, Data(70000, 4)});
    StartPanel(kKv40);
    ASSERT_EQ(view->OnTransfer(), TransferOutcome::Done) << Shown();
    StopPanel();
    // Without a whole-flash erase, the 64-byte header plus 70000 bytes (70064 from the sector
    // start) exceed 65536, so two sectors are erased.
    EXPECT_EQ(sim.ReportNumber("erases"), GetParam().erases);
    EXPECT_EQ(sim.ReportNumber("erase_repeats"), 0);
    EXPECT_EQ(sim.ReportNumber("violations"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Erase, EraseTest,
    // The built-in panel's image region is 63 sectors of 64 KB.
    ::testing::Values(EraseCase{"Whole", 1, 63}, EraseCase{"NoErase", 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A document whose image is placed and that holds the configuration data.
class ComponentTest : public TransferTest {
protected:
    // If the base SetUp skipped the test, the document is left alone rather than filled.
    void SetUp() override {
        TransferTest::SetUp();
        if (IsSkipped()) return;
        // The image is already placed, with its header at 0xBFC10000 and its data right after it.
        // The configuration is 3000 bytes of 0x5A at 0xBFFF0000.
        AddImage(TestImage{1, Data(2000, 5), 0xBFC10040, 0, 0xBFC10000});
        AddConfig(Bytes(3000, 0x5A), 0xBFFF0000);
    }
    // Which of the image data and the configuration the panel holds.
    std::pair<bool, bool> Written() {
        // Stops the simulator to read its flash, so Written can be called only once per test,
        // after the transfer.
        const Bytes flash = StopPanel();
        return {At(flash, kKv40.flashStart, 0xBFC10040, 2000) == PartBytes(*doc->FindPart(1)),
                At(flash, kKv40.flashStart, 0xBFFF0000, 3000) == Bytes(3000, 0x5A)};
    }
};

// With components given on the command line, no component choice is offered, and only the image
// data reaches the flash.
TEST_F(ComponentTest, CommandLineComponentsLimitWhatIsSent) {
    app.batchCommand = kCommandDownload;
    app.batchComponents = kComponentsCe;
    StartPanel(kKv40);
    ASSERT_TRUE(view->DoTransfer(true)) << Shown();
    EXPECT_TRUE(choices.componentRequests.empty());
    EXPECT_EQ(Written(), std::make_pair(true, false));
}

// Both parts are added unplaced to a 0x400-type document. The overflow's header at 0xBF800000 must
// hold its data at +0x40 and end the chain with 0.
TEST_F(TransferTest, CommandLineComponentsTakeTheOverflowOfASplitImageAlong) {
    TestImage first{1, Data(6000, 40)}, overflow{0x40, Data(3000, 41)};
    AddImage(first, 4, 0x400);
    AddImage(overflow, 4, 0x400);
    app.batchCommand = kCommandDownload;
    app.batchComponents = kComponentsAll;  // the default: 0x20000101
    StartPanel(kKv70);
    ASSERT_TRUE(view->DoTransfer(true)) << Shown();
    const Bytes flash = StopPanel();
    // The first header links to the overflow, which is there.
    EXPECT_EQ(At(flash, kKv70.flashStart, 0xBF800040, 3000), overflow.stored);
    const Bytes header = At(flash, kKv70.flashStart, 0xBF800000, 64);
    ASSERT_EQ(header.size(), 64u);
    EXPECT_EQ(ImageHeaderRecord::Decode(header.data()).NextHeaderAddress, 0u);
}

// The requested components name images the document lacks, so the transfer is refused before
// anything is erased or written.
TEST_F(TransferTest, CommandLineComponentsWithoutAnImageOfTheDocumentEraseNothing) {
    AddImage(TestImage{1, Data(2000, 5)});
    app.batchCommand = kCommandDownload;
    app.batchComponents = kComponentsHwt;  // the pair 0x40/0x80, not in this document
    StartPanel(kKv40);
    EXPECT_FALSE(view->DoTransfer(true));
    ShowError(log, prompter);
    EXPECT_EQ(Shown(), "Ungültige Image-Kombination");
    EXPECT_FALSE(view->IsPlaced());
    StopPanel();
    EXPECT_EQ(sim.ReportNumber("erases"), 0);
    EXPECT_EQ(sim.ReportNumber("requests_write"), 0);
}

// The queued answer leaves out the configuration. The test also checks both masks passed to
// ChooseComponents.
TEST_F(ComponentTest, FirmwareLeavesTheConfigurationOut) {
    choices.components.push_back(ComponentMask(doc->PresentMask(), 0));
    StartPanel(kKv40);
    ASSERT_TRUE(view->DoTransfer(false)) << Shown();
    ASSERT_EQ(choices.componentRequests.size(), 1u);
    EXPECT_EQ(choices.componentRequests[0].first, 0x20000101u);
    EXPECT_EQ(choices.componentRequests[0].second, 0x20000001u);
    EXPECT_EQ(Written(), std::make_pair(true, false));
}

TEST_F(ComponentTest, FirmwareWithConfigurationSendsAll) {
    choices.components.push_back(ComponentMask(doc->PresentMask(), 1));
    StartPanel(kKv40);
    ASSERT_TRUE(view->DoTransfer(false)) << Shown();
    EXPECT_EQ(Written(), std::make_pair(true, true));
}

// No answer is queued, so ScriptedChoices returns nullopt, which counts as Cancel, and nothing may
// be written.
TEST_F(ComponentTest, CancelledChoiceEndsTheTransferBeforeAnythingIsWritten) {
    StartPanel(kKv40);
    EXPECT_EQ(view->OnTransfer(), TransferOutcome::Failed);
    EXPECT_EQ(Shown(), "Der Vorgang wurde vom Anwender abgebrochen");
    EXPECT_TRUE(LastLineIsRedBold(kTransferAborted));
    StopPanel();
    EXPECT_EQ(sim.ReportNumber("requests_write"), 0);
}

// The component question is asked only when the document holds configuration data.
TEST_F(TransferTest, NoComponentQuestionWithoutConfiguration) {
    AddImage(TestImage{1, Data(500, 6)});
    StartPanel(kKv40);
    ASSERT_EQ(view->OnTransfer(), TransferOutcome::Done) << Shown();
    EXPECT_TRUE(choices.componentRequests.empty());
}

// Nothing to send: the transfer never starts, logs nothing and never creates a status dialog.
TEST_F(TransferTest, EmptyDocumentDoesNothingAndLogsNothing) {
    EXPECT_EQ(view->OnTransfer(), TransferOutcome::NotStarted);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(status.record->dialogsMade, 0);
}

// Hardware type 0x200 in the document does not match the kKv40 panel, so the transfer fails before
// any write, with the document unchanged and the port closed.
TEST_F(TransferTest, PanelOfAnotherTypeIsRefused) {
    AddImage(TestImage{1, Data(500, 6)}, 4, 0x200);
    const auto before = Snapshot(*doc);
    StartPanel(kKv40);
    EXPECT_EQ(view->OnTransfer(), TransferOutcome::Failed);
    EXPECT_EQ(Shown(), "Das angeschlossene Gerät paßt nicht zum Dokument");
    EXPECT_TRUE(LastLineIsRedBold(kTransferAborted));
    EXPECT_EQ(Snapshot(*doc), before);
    EXPECT_FALSE(ThePort().IsOpen());
    StopPanel();
    EXPECT_EQ(sim.ReportNumber("requests_write"), 0);
}

// Images of type 1 and type 0x80000000 together form no accepted combination, so nothing is placed
// and the port is not left open.
TEST_F(TransferTest, UnknownImageCombinationIsNotPlaced) {
    AddImage(TestImage{1, Data(500, 6)});
    AddImage(TestImage{0x80000000, Data(300, 7)});  // two image sets at once
    const auto before = Snapshot(*doc);
    StartPanel(kKv40);
    EXPECT_EQ(view->OnTransfer(), TransferOutcome::Failed);
    EXPECT_EQ(Shown(), "Ungültige Image-Kombination");
    EXPECT_EQ(Snapshot(*doc), before);
    EXPECT_FALSE(ThePort().IsOpen());
}

// The panel's first image has Windows CE major version panel; the document
// brings version document.
struct UpgradeCase {
    const char* name;
    std::uint32_t panel;
    std::uint32_t document;
    int impex;
    bool allowed;
};
class UpgradeTest : public TransferTest, public ::testing::WithParamInterface<UpgradeCase> {};

// Going by the cases below, moving up to version 4 from 2 or 3 is refused unless impexMode is 1;
// same or lower versions, and 2 to 3, are allowed.
TEST_P(UpgradeTest, WindowsCeUpgradeRule) {
    const UpgradeCase& c = GetParam();
    // The panel's image comes from a document of its own, preloaded.
    TestImage onPanel{1, Data(800, 11)};
    AddImage(onPanel, c.panel);
    // The panel's image is saved to a file that the simulator loads with --preload, and
    // OnNewDocument then empties the document for the image that is actually sent.
    ASSERT_TRUE(doc->OnSaveDocument(dir.File("panel.img")));
    doc->OnNewDocument();
    AddImage(TestImage{1, Data(900, 12)}, c.document);
    app.impexMode = c.impex;

    StartPanel(kKv40, {"--preload", dir.File("panel.img")});
    const TransferOutcome outcome = view->OnTransfer();
    if (c.allowed) {
        EXPECT_EQ(outcome, TransferOutcome::Done) << Shown();
    } else {
        EXPECT_EQ(outcome, TransferOutcome::Failed);
        EXPECT_EQ(Shown(),
                  "Upgrade des Bediengeräts auf die höhere Windows CE-Version ist nicht möglich");
        EXPECT_TRUE(LastLineIsRedBold(kTransferAborted));
        StopPanel();
        EXPECT_EQ(sim.ReportNumber("requests_write"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, UpgradeTest,
    ::testing::Values(UpgradeCase{"TwoToThree", 2, 3, 0, true},
                      UpgradeCase{"TwoToFour", 2, 4, 0, false},
                      UpgradeCase{"ThreeToFour", 3, 4, 0, false},
                      UpgradeCase{"FourToFour", 4, 4, 0, true},
                      UpgradeCase{"FourToThree", 4, 3, 0, true},
                      UpgradeCase{"ThreeToFourInImpexMode", 3, 4, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An injected fault and the message the person sees for it.
struct FaultCase {
    const char* name;
    std::vector<std::string> options;
    const char* shown;
};
class DownloadFaultTest : public TransferTest, public ::testing::WithParamInterface<FaultCase> {};

// Every fault must end in Failed with its own message, shown and logged, with no success lines,
// the document unchanged, the port closed and no error left pending.
TEST_P(DownloadFaultTest, EndsWithItsMessageAndTheClosingLineNeverWithSuccess) {
    AddImage(TestImage{1, Data(20000, 13)});
    const auto before = Snapshot(*doc);
    StartPanel(kKv40, GetParam().options);
    EXPECT_EQ(view->OnTransfer(), TransferOutcome::Failed);
    EXPECT_EQ(Shown(), GetParam().shown);
    EXPECT_TRUE(LastLineIsRedBold(kTransferAborted));
    const std::string text = LogText();
    // Looks for an Ok line only after the start line, so it checks only the transfer's own
    // outcome.
    EXPECT_EQ(text.find("Ok\r\n", text.find("Transfer läuft...")), std::string::npos);
    EXPECT_EQ(text.find(kBootAfterwards), std::string::npos);
    // The message is in the log too, and the document is as it was.
    EXPECT_NE(text.find(std::string(GetParam().shown) + "\r\n"), std::string::npos);
    EXPECT_EQ(Snapshot(*doc), before);
    EXPECT_FALSE(ThePort().IsOpen());
    EXPECT_TRUE(PendingErrors().empty());
}

// Some different faults share a message: a dropped and a cut reply both read as a receive timeout,
// and a wrong packet checksum and a wrong sequence both read as a protocol error.
INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFaultTest,
    ::testing::Values(
        FaultCase{"DroppedReply", {"--fault", "drop@write:2"},
                  "Zeitüberwachungsfehler beim Empfang der Daten"},
        FaultCase{"ErrorReply", {"--fault", "error@write:1"},
                  "Zugriff auf eine im Gerät ungültige Adresse"},
        FaultCase{"WrongPacketChecksum", {"--fault", "crc@write:1"}, "Protokollfehler"},
        FaultCase{"WrongSequence", {"--fault", "seq@erase:1"}, "Protokollfehler"},
        FaultCase{"WrongMemoryChecksum", {"--fault", "sum@checksum:1"},
                  "Die Checksumme der Daten im Gerät ist falsch"},
        FaultCase{"CutReply", {"--fault", "short@write:1"},
                  "Zeitüberwachungsfehler beim Empfang der Daten"},
        FaultCase{"NoSynchronisation", {"--sync-after", "never"},
                  "Fehler bei der Erkennung der Baudrate"}),
    [](const auto& info) { return std::string(info.param.name); });

// The message a corrupted reply produces is not fixed here; the test only requires that some error
// was shown and that the success line never came.
TEST_F(TransferTest, CorruptedReplyIsNeverTakenAsSuccess) {
    AddImage(TestImage{1, Data(20000, 13)});
    StartPanel(kKv40, {"--fault", "corrupt@write:1"});
    EXPECT_EQ(view->OnTransfer(), TransferOutcome::Failed);
    EXPECT_FALSE(Shown().empty());
    EXPECT_TRUE(LastLineIsRedBold(kTransferAborted));
    EXPECT_EQ(LogText().find(kBootAfterwards), std::string::npos);
}

// The boot wait shows its countdown through time: events. The last event is empty, which hides the
// countdown, and the one before it starts with noch 0:0, meaning under ten seconds were left.
TEST_F(TransferTest, PanelThatNeverBootsTimesOut) {
    clock.SetSleepGrace(0);  // the five minutes of the handshake pass at once
    AddImage(TestImage{1, Data(500, 6)});
    StartPanel(kKv40, {"--boot-delay", "never"});
    EXPECT_EQ(view->OnTransfer(), TransferOutcome::Failed);
    EXPECT_EQ(Shown(), "Zeitüberschreitungsfehler beim Download");
    EXPECT_TRUE(LastLineIsRedBold(kTransferAborted));

    // While it waited, the dialog counted the five minutes down beside the
    // prompt, which stayed as it was; the count went when the wait ended.
    std::vector<std::string> times;
    for (const auto& e : status.record->Events())
        if (e.rfind("time:", 0) == 0) times.push_back(e.substr(5));
    ASSERT_GE(times.size(), 3u);
    EXPECT_EQ(times.front(), "noch 4:57");
    EXPECT_NE(std::find(times.begin(), times.end(), "noch 4:32"), times.end());
    EXPECT_EQ(times[times.size() - 2].rfind("noch 0:0", 0), 0u) << times[times.size() - 2];
    EXPECT_EQ(times.back(), "");
    // Only one text was set during the whole wait, so the countdown never rewrote the boot prompt.
    ASSERT_EQ(status.record->texts.size(), 1u);
    EXPECT_EQ(status.record->texts.front().rfind("Bitte das Bediengerät booten ...", 0), 0u);
}

// cancelAtOnce makes the scripted dialog request Cancel while it comes up, before the bootloader
// ever answers.
TEST_F(TransferTest, CancelWhileWaitingForTheBootloader) {
    status.cancelAtOnce = true;
    AddImage(TestImage{1, Data(500, 6)});
    StartPanel(kKv40, {"--boot-delay", "never"});
    EXPECT_EQ(view->OnTransfer(), TransferOutcome::Failed);
    EXPECT_EQ(Shown(), "Der Vorgang wurde vom Anwender abgebrochen");
    EXPECT_TRUE(LastLineIsRedBold(kTransferAborted));
    // The boot prompt with its warning was shown, in bold from the top.
    const auto texts = status.record->texts;
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front().rfind("Bitte das Bediengerät booten ...\n\nAchtung !", 0), 0u);
}

// The dialog requests Cancel once the reported bytes reach 16385, one past 16384, and the
// simulator must then report exactly 16384 bytes written.
TEST_F(TransferTest, CancelDuringTheTransferStopsAtTheNextPiece) {
    AddImage(TestImage{1, Data(100000, 14)});
    const auto before = Snapshot(*doc);
    status.cancelAfterBytes = 16385;
    StartPanel(kKv40);
    EXPECT_EQ(view->OnTransfer(), TransferOutcome::Failed);
    EXPECT_EQ(Shown(), "Der Vorgang wurde vom Anwender abgebrochen");
    EXPECT_EQ(Snapshot(*doc), before);
    StopPanel();
    // The first piece went out, the cancel stopped the second before writing.
    EXPECT_EQ(sim.ReportNumber("bytes_written"), 16384);
}

TEST_F(TransferTest, PortThatCannotBeOpenedIsShownAsNotAvailable) {
    AddImage(TestImage{1, Data(500, 6)});
    // Sends the port to a path that does not exist, so opening it fails before any panel is
    // reached.
    ThePort().SetPathResolver([this](int) { return dir.File("no-such-device"); });
    EXPECT_EQ(view->OnTransfer(), TransferOutcome::Failed);
    EXPECT_EQ(Shown(), "Ausgewählte Schnittstelle ist nicht verfügbar");
    EXPECT_TRUE(LastLineIsRedBold(kTransferAborted));
}

// Checks the exact, complete log of a successful download for a 0x10-type panel, in order, with
// tabs and CRLF line endings.
TEST_F(TransferTest, LogShowsThePanelAndTheOutcomeInOrder) {
    AddImage(TestImage{1, Data(500, 6)}, 4, 0x10);
    StartPanel(kKv10);
    ASSERT_EQ(view->OnTransfer(), TransferOutcome::Done) << Shown();
    // Version 0xFFFF of a type-0x10 panel reads 1.00; its date comes as text.
    EXPECT_EQ(LogText(),
              "Transfer läuft...\r\n"
              "Operator Panel Typ:\tKV10\r\nBootloader Version:\t1.00\r\n"
              "Bootloader Datum:\t24.12.1999\r\n"
              "Ok\r\n"
              "Bitte das Bediengerät booten ...\r\n");
}

}  // namespace
}  // namespace tarnwick::testing
