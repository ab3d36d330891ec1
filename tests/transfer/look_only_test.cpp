// The commands that look at a panel without writing (panel information,
// verify) and the download that leaves out what the panel holds already,
// against panelsim: what they report, and the panel's request counts and
// flash afterwards.
#include "transfer/identify.h"
#include "transfer/skip_plan.h"
#include "transfer_fixture.h"

namespace tarnwick::testing {
namespace {

constexpr char kLeftOutA[] =
    "Image 0x00000001 ist bereits im Bediengerät und wird nicht neu geschrieben\r\n";
constexpr char kLeftOutB[] =
    "Image 0x00000040 ist bereits im Bediengerät und wird nicht neu geschrieben\r\n";

constexpr char kWrittenA[] = "Image 0x00000001 geschrieben\r\n";
constexpr char kWrittenB[] = "Image 0x00000040 geschrieben\r\n";

// Two placed images on the built-in panel's layout (64 KB sectors from the
// image area at 0xBFC10000): a Windows CE image and the image pair 0x40/0x80,
// chained header to header. Together they share the first sector of the
// image area; apart, the pair begins in the next one.
struct TwoImages {
    TestImage ce;
    TestImage pair;
};
TwoImages TwoImagesOnePanel(bool shareASector) {
    const std::uint32_t pairHeader = shareASector ? 0xBFC16000 : 0xBFC20000;
    return {TestImage{1, CodeLikeData(20000, 11), 0xBFC10040, pairHeader, 0xBFC10000},
            TestImage{0x80000000, CodeLikeData(3000, 12), pairHeader + 64, 0, pairHeader}};
}

class LookOnlyTest : public TransferTest {
protected:
    // The document of the two images, saved, so that panelsim can hold it.
    std::string SaveTwoImages(bool shareASector) {
        const TwoImages images = TwoImagesOnePanel(shareASector);
        AddImage(images.ce);
        AddImage(images.pair);
        const std::string path = dir.File("two.img");
        EXPECT_TRUE(doc->OnSaveDocument(path));
        return path;
    }
    // The flash holds every part of the document at its address.
    void ExpectFlashHoldsTheDocument(const Bytes& flash) {
        for (int i = 0; i < doc->PartCount(); ++i) {
            ImagePart* part = doc->PartAt(i);
            SCOPED_TRACE(part->Id());
            EXPECT_EQ(At(flash, kKv40.flashStart, part->Address(), part->Size()), PartBytes(*part));
        }
    }
    void ExpectNothingWritten() {
        EXPECT_EQ(sim.ReportNumber("requests_write"), 0);
        EXPECT_EQ(sim.ReportNumber("requests_erase"), 0);
    }
};

// ---- panel information -------------------------------------------------------

TEST_F(LookOnlyTest, IdentifyOfAnEmptyPanel) {
    StartPanel(kKv40);
    PanelIdentity identity;
    ASSERT_EQ(view->OnIdentify(&identity), TransferOutcome::Done) << Shown();
    StopPanel();
    ExpectNothingWritten();
    EXPECT_EQ(identity.typeName, "KV40");
    EXPECT_EQ(identity.hardwareType, 0x40);
    EXPECT_EQ(identity.bootloaderVersion, 105);
    EXPECT_EQ(identity.flashStart, 0xBFC00000u);
    EXPECT_EQ(identity.imageAreaStart, 0xBFC10000u);
    EXPECT_EQ(SectorLayoutText(identity.sectors), "8 x 8 KB, 63 x 64 KB");
    EXPECT_TRUE(identity.images.empty());
    EXPECT_FALSE(identity.validData);
    const std::string text = LogText();
    EXPECT_NE(text.find("Operator Panel Typ:\tKV40\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Sektoren: 8 x 8 KB, 63 x 64 KB\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Images im Bediengerät: 0\r\n"), std::string::npos) << text;
    EXPECT_EQ(log.Lines().back().text, "Ok\r\n");
    EXPECT_FALSE(ThePort().IsOpen());
}

TEST_F(LookOnlyTest, IdentifyFollowsTheChainAndTellsADamagedImage) {
    const std::string saved = SaveTwoImages(false);
    log.ClearLog();
    // One byte of the pair's data flipped: its header stays, its checksum fails.
    StartPanel(kKv40, {"--preload", saved, "--patch", "0xBFC20050=00"});
    PanelIdentity identity;
    ASSERT_EQ(view->OnIdentify(&identity), TransferOutcome::Done) << Shown();
    StopPanel();
    ExpectNothingWritten();
    ASSERT_EQ(identity.images.size(), 2u);
    EXPECT_EQ(identity.images[0].headerAddress, 0xBFC10000u);
    EXPECT_EQ(identity.images[0].record.ImageType, 1u);
    EXPECT_EQ(identity.images[0].record.StoredSize, 20000u);
    EXPECT_TRUE(identity.images[0].checksumMatches);
    EXPECT_EQ(identity.images[1].headerAddress, 0xBFC20000u);
    EXPECT_EQ(identity.images[1].record.ImageType, 0x80000000u);
    EXPECT_FALSE(identity.images[1].checksumMatches);
    const std::string text = LogText();
    EXPECT_NE(text.find("Image 1: Typ 0x00000001\r\n  Id 0x00000001\r\n  Header 0xBFC10000\r\n"
                        "  Daten 0xBFC10040\r\n  Größe 20000 (Quelle 20000)\r\n"),
              std::string::npos)
        << text;
    // Every line fits the window's default width; a damaged image is red.
    for (const auto& entry : log.Lines()) {
        std::size_t start = 0;
        for (std::size_t end; (end = entry.text.find("\r\n", start)) != std::string::npos; start = end + 2)
            EXPECT_LE(end - start, 36u) << entry.text.substr(start, end - start);
    }
    const auto lines = log.Lines();
    const auto checksum = [&lines](const char* verdict) {
        std::vector<std::uint32_t> colours;
        for (const auto& l : lines)
            if (l.text == std::string("  Checksumme ") + verdict + "\r\n") colours.push_back(l.colour);
        return colours;
    };
    EXPECT_EQ(checksum("richtig"), std::vector<std::uint32_t>{kLogBlack});
    EXPECT_EQ(checksum("falsch"), std::vector<std::uint32_t>{kLogRed});
}

// ---- verify ------------------------------------------------------------------

struct VerifyCase {
    const char* name;
    std::vector<std::string> panel;  // panelsim options beside --preload
    bool preload;
    VerifyOutcome outcome;
    ImageState ce, pair;
    std::uint32_t firstDifference;   // of the image that differs
};
class VerifyTest : public LookOnlyTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyTest, ComparesEveryImageAndWritesNothing) {
    const VerifyCase& c = GetParam();
    const std::string saved = SaveTwoImages(false);
    doc->SetModifiedFlag(false);
    const auto before = Snapshot(*doc);
    std::vector<std::string> options = c.panel;
    if (c.preload) options.insert(options.begin(), {"--preload", saved});
    StartPanel(kKv40, options);
    std::vector<ImageVerdict> verdicts;
    EXPECT_EQ(view->OnVerify(&verdicts), c.outcome) << Shown() << LogText();
    const Bytes flash = StopPanel();
    ExpectNothingWritten();
    EXPECT_EQ(Snapshot(*doc), before);
    EXPECT_FALSE(doc->IsModified());
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[0].image.ids, 0x20000001u);
    EXPECT_EQ(verdicts[0].comparison.state, c.ce);
    EXPECT_EQ(verdicts[1].image.ids, 0xC0u);
    EXPECT_EQ(verdicts[1].comparison.state, c.pair);
    if (c.pair == ImageState::Differs) {
        EXPECT_EQ(verdicts[1].comparison.firstDifference, c.firstDifference);
    }
    // The verdict, then last what a quick verify proves.
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back().text.rfind("Schnelle Prüfung: Header Byte für Byte,\r\n", 0), 0u) << lines.back().text;
    const LoggedLine& verdict = lines[lines.size() - 2];
    if (c.outcome == VerifyOutcome::Same) {
        EXPECT_EQ(verdict.text, "Bediengerät und Dokument stimmen überein\r\n");
    } else {
        EXPECT_EQ(verdict.text, "Bediengerät und Dokument sind unterschiedlich\r\n");
        EXPECT_EQ(verdict.colour, kLogRed);
        EXPECT_NE(verdict.effects & kLogBold, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Panels, VerifyTest,
    ::testing::Values(
        VerifyCase{"Same", {}, true, VerifyOutcome::Same, ImageState::Same, ImageState::Same, 0},
        VerifyCase{"OneByteFlipped", {"--patch", "0xBFC20050=00"}, true, VerifyOutcome::Differs,
                   ImageState::Same, ImageState::Differs, 0xBFC20040},
        VerifyCase{"EmptyPanel", {}, false, VerifyOutcome::Differs, ImageState::NotOnPanel,
                   ImageState::NotOnPanel, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LookOnlyTest, VerifyLinesNameEachImageAndTheDifferenceInRed) {
    const std::string saved = SaveTwoImages(false);
    StartPanel(kKv40, {"--preload", saved, "--patch", "0xBFC20050=00"});
    ASSERT_EQ(view->OnVerify(), VerifyOutcome::Differs) << Shown();
    StopPanel();
    const auto lines = log.Lines();
    const auto find = [&lines](const std::string& text) {
        for (const auto& l : lines)
            if (l.text == text) return l;
        return LoggedLine{"(missing) " + text, 0, 0};
    };
    EXPECT_EQ(find("Image 0x00000001: gleich\r\n").colour, kLogBlack);
    const LoggedLine differs = find("Image 0x00000040: unterschiedlich\r\n  ab Adresse 0xBFC20040\r\n");
    EXPECT_EQ(differs.colour, kLogRed) << differs.text;
}

TEST_F(LookOnlyTest, CancelledVerifyFailsAndTakesThePlacementBack) {
    // An unplaced image: the verify places it and must take that back.
    AddImage(TestImage{1, CodeLikeData(150000, 3)});
    doc->SetModifiedFlag(false);
    const auto before = Snapshot(*doc);
    StartPanel(kKv40);
    status.cancelAfterBytes = 1;
    EXPECT_EQ(view->OnVerify(), VerifyOutcome::Failed);
    StopPanel();
    ExpectNothingWritten();
    EXPECT_EQ(Shown(), "Der Vorgang wurde vom Anwender abgebrochen");
    EXPECT_TRUE(LastLineIsRedBold("Prüfung abgebrochen\r\n"));
    EXPECT_EQ(Snapshot(*doc), before);
    EXPECT_FALSE(view->IsPlaced());
    EXPECT_FALSE(ThePort().IsOpen());
}

// ---- leaving out what the panel holds ----------------------------------------

struct SkipCase {
    const char* name;
    bool shareASector;
    bool pairChanged;       // one byte of the pair's data differs on the panel
    int eraseFlash;
    bool ceLeftOut, pairLeftOut;
    long erases;
};
class SkipTest : public LookOnlyTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipTest, LeavesOutOnlyWhatNoEraseTouches) {
    const SkipCase& c = GetParam();
    const std::string saved = SaveTwoImages(c.shareASector);
    const std::uint32_t pairData = c.shareASector ? 0xBFC16040 : 0xBFC20040;
    std::vector<std::string> options = {"--preload", saved};
    if (c.pairChanged) {
        char patch[32];
        std::snprintf(patch, sizeof patch, "0x%08X=00", pairData + 16);
        options.insert(options.end(), {"--patch", patch});
    }
    app.eraseFlash = c.eraseFlash;
    StartPanel(kKv40, options);
    ASSERT_EQ(view->OnTransfer(), TransferOutcome::Done) << Shown() << LogText();
    const Bytes flash = StopPanel();
    const std::string text = LogText();
    EXPECT_EQ(text.find(kLeftOutA) != std::string::npos, c.ceLeftOut) << text;
    EXPECT_EQ(text.find(kLeftOutB) != std::string::npos, c.pairLeftOut) << text;
    // A run that erases only what it writes names what it wrote.
    EXPECT_EQ(text.find(kWrittenA) != std::string::npos, c.eraseFlash == 0 && !c.ceLeftOut) << text;
    EXPECT_EQ(text.find(kWrittenB) != std::string::npos, c.eraseFlash == 0 && !c.pairLeftOut) << text;
    EXPECT_NE(text.find("Ok\r\n"), std::string::npos);
    EXPECT_EQ(sim.ReportNumber("erases"), c.erases);
    EXPECT_EQ(sim.ReportNumber("requests_write") == 0, c.ceLeftOut && c.pairLeftOut);
    EXPECT_EQ(sim.ReportNumber("violations"), 0);
    ExpectFlashHoldsTheDocument(flash);
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, SkipTest,
    ::testing::Values(
        SkipCase{"UnchangedWritesNothing", false, false, 0, true, true, 0},
        // The pair must be written; erasing its sector would wipe the
        // Windows CE image too, so that one is written again as well.
        SkipCase{"ChangedImageSharesASector", true, true, 0, false, false, 1},
        // The pair has a sector of its own, but the Windows CE image's header
        // heads the chain that links to it: the head is erased first and
        // written last, so its image goes along.
        SkipCase{"ChangedLinkOfAChain", false, true, 0, false, false, 2},
        // The complete erase wipes everything: nothing can be left out.
        SkipCase{"CompleteEraseLeavesOutNothing", false, false, 1, false, false, 63}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LookOnlyTest, ALeftOutImageStillEndsWithTheChecksumCheck) {
    const std::string saved = SaveTwoImages(false);
    app.eraseFlash = 0;
    // Checksum requests: two while connecting (the directory), two while
    // the data of each image is compared (the headers are read back), then
    // the download's own check of image 0x1, whose answer is made wrong.
    StartPanel(kKv40, {"--preload", saved, "--fault", "sum@checksum:5"});
    EXPECT_EQ(view->OnTransfer(), TransferOutcome::Failed) << LogText();
    StopPanel();
    EXPECT_EQ(Shown(), "Die Checksumme der Daten im Gerät ist falsch");
    EXPECT_EQ(sim.ReportNumber("requests_write"), 0);
}

// ---- a header whose checksum collides ------------------------------------------

// A release that changes only the version words of the header: the panel
// holds V 1.2.3.4 / B 1.0.0.2, the document V 1.2.4.0 and an application
// version whose low 16 bits are chosen so that the header's CRC-16 stays the
// same. A comparison by checksum takes the two for equal.
class CollidingHeaderTest : public LookOnlyTest {
protected:
    void SetUp() override {
        LookOnlyTest::SetUp();
        if (IsSkipped()) return;
        AddImage(TestImage{1, CodeLikeData(20000, 11), 0xBFC10040, 0, 0xBFC10000});
        saved = dir.File("old.img");
        ASSERT_TRUE(doc->OnSaveDocument(saved));
        ImagePart* header = doc->FindPart(0x20000000);
        const std::uint16_t crc = header->Checksum();
        ImageHeaderRecord record = *ReadHeaderRecord(*header);
        record.CeImageVersion = 0x01020400;
        bool found = false;
        for (std::uint32_t low = 0; low <= 0xFFFF && !found; ++low) {
            record.AppVersion = 0x81000000 | low;
            const auto bytes = record.Bytes();
            found = Crc16(bytes.data(), bytes.size(), kCrcInit) == crc;
        }
        ASSERT_TRUE(found);
        ASSERT_TRUE(WriteHeaderRecord(*header, record));
        ASSERT_EQ(header->Checksum(), crc) << "the two headers collide";
        newHeader = PartBytes(*header);
    }
    std::string saved;
    Bytes newHeader;
};

TEST_F(CollidingHeaderTest, VerifySaysDiffers) {
    StartPanel(kKv40, {"--preload", saved});
    std::vector<ImageVerdict> verdicts;
    EXPECT_EQ(view->OnVerify(&verdicts), VerifyOutcome::Differs) << Shown() << LogText();
    StopPanel();
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0].comparison.state, ImageState::Differs);
    EXPECT_EQ(verdicts[0].comparison.firstDifference, 0xBFC10000u);
    EXPECT_NE(LogText().find("Image 0x00000001: unterschiedlich\r\n  ab Adresse 0xBFC10000\r\n"), std::string::npos)
        << LogText();
}

TEST_F(CollidingHeaderTest, TheSkipWritesTheImage) {
    app.eraseFlash = 0;
    StartPanel(kKv40, {"--preload", saved});
    ASSERT_EQ(view->OnTransfer(), TransferOutcome::Done) << Shown() << LogText();
    const Bytes flash = StopPanel();
    EXPECT_EQ(LogText().find(kLeftOutA), std::string::npos) << LogText();
    EXPECT_EQ(At(flash, kKv40.flashStart, 0xBFC10000, 64), newHeader);
    EXPECT_EQ(sim.ReportNumber("violations"), 0);
}

// ---- which images may be left out ----------------------------------------------

struct PlanCase {
    const char* name;
    std::vector<SkipCandidate> images;
    std::uint32_t leftOut;
};
class LeaveOutPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(LeaveOutPlanTest, SharedSectorsPullImagesIn) {
    DeviceInfo info;
    // 4 sectors of 64 KB from 0x10000.
    info.sectorCount = 4;
    for (unsigned k = 0; k < 4; ++k) {
        info.sectorStart[k] = 0x10000 + k * 0x10000;
        info.sectorSize[k] = 0x10000;
    }
    info.flashStart = 0x10000;
    info.flashSize = 0x40000;
    EXPECT_EQ(ImagesToLeaveOut(info, GetParam().images), GetParam().leftOut);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, LeaveOutPlanTest,
    ::testing::Values(
        PlanCase{"AllOnPanel", {{0x1, {{0x10000, 100}}, true}, {0x2, {{0x20000, 100}}, true}}, 0x3},
        PlanCase{"OwnSectors", {{0x1, {{0x10000, 100}}, false}, {0x2, {{0x20000, 100}}, true}}, 0x2},
        // 0x4 must be written into sector 2; 0x2 reaches from sector 1 into
        // it, so 0x2 is written; that erases sector 1, which 0x1 shares.
        PlanCase{"ChainOfSharedSectors",
                 {{0x1, {{0x10000, 0x100}, {0x2F000, 0x10}}, true},
                  {0x2, {{0x2F800, 0x1000}}, true},
                  {0x4, {{0x30F00, 0x10}}, false},
                  {0x8, {{0x40000, 0x10}}, true}},
                 0x8},
        // A written image of a chain pulls in the chain's head (and with its
        // sector what lies there), not the other way round.
        PlanCase{"ChainHeadGoesWithItsLinks",
                 {{0x20000001, {{0x10000, 0x100}}, true, 0x20000001},
                  {0xC0, {{0x30000, 0x100}}, false, 0x20000001},
                  {0x8, {{0x40000, 0x10}}, true, 0}},
                 0x8},
        PlanCase{"AChangedHeadLeavesItsLinks",
                 {{0x20000001, {{0x10000, 0x100}}, false, 0x20000001},
                  {0xC0, {{0x30000, 0x100}}, true, 0x20000001}},
                 0xC0},
        // A header part in a sector of its own pulls nothing in.
        PlanCase{"PartsInSeveralSectors",
                 {{0x20000001, {{0x10040, 0x100}, {0x10000, 64}}, true},
                  {0xC0, {{0x30040, 0x100}, {0x30000, 64}}, false}},
                 0x20000001}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick::testing
