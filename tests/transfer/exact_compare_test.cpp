// The exact comparison: the verify and the download without the complete
// erase read the panel back byte for byte, against panelsim panels whose
// image was changed in the checksum's own shape (11 08 01 XORed in, which
// keeps every CRC-16 over it), in one bit of its last byte, or not at all.
#include "transfer/skip_plan.h"
#include "transfer_fixture.h"

namespace tarnwick::testing {
namespace {

// One placed Windows CE image of 40000 bytes: three pieces read back.
constexpr std::uint32_t kHeader = 0xBFC10000;
constexpr std::uint32_t kData = 0xBFC10040;
constexpr std::uint32_t kDataSize = 40000;
constexpr std::uint32_t kLastByte = kData + kDataSize - 1;
// In the second piece read back, and in the first piece of 64 KiB checksummed.
constexpr std::uint32_t kShapeAt = kData + 0x4000 + 5;

// Read requests of connecting (the panel's description and directory).
constexpr int kReadsBeforeData = 3;

constexpr char kLeftOutReadBack[] =
    "Image 0x00000001 ist bereits im Bediengerät (Byte für Byte zurückgelesen) und wird nicht neu geschrieben\r\n";
constexpr char kLeftOutQuick[] = "Image 0x00000001 ist bereits im Bediengerät und wird nicht neu geschrieben\r\n";
constexpr char kWritten[] = "Image 0x00000001 geschrieben\r\n";
constexpr char kQuickMeans[] =
    "Schnelle Prüfung: Header Byte für Byte,\r\nDaten nur über 16-Bit-Checksummen:\r\neine zufällige Änderung bleibt etwa\r\n"
    "einmal in 65.536 geänderten Stücken\r\nunbemerkt, manche gezielte immer.\r\nGenau: jedes Byte zurücklesen\r\n"
    "(dauert etwa so lange wie ein Upload)\r\n";
constexpr char kExactMeans[] = "Genaue Prüfung: jedes Byte zurückgelesen\r\n";

std::string Xor(std::uint32_t address, const char* bytes) {
    char text[48];
    std::snprintf(text, sizeof text, "0x%08X=%s", address, bytes);
    return text;
}

class ExactCompareTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        if (IsSkipped()) return;
        AddImage(TestImage{1, CodeLikeData(kDataSize, 21), kData, 0, kHeader});
        saved = dir.File("doc.img");
        ASSERT_TRUE(doc->OnSaveDocument(saved));
        doc->SetModifiedFlag(false);
        ShortenTheHandshake();
    }
    // The panel holds the document, changed by panelsim options.
    void StartChangedPanel(const std::vector<std::string>& change) {
        std::vector<std::string> options = {"--preload", saved};
        options.insert(options.end(), change.begin(), change.end());
        StartPanel(kKv40, options);
    }
    void ExpectFlashHoldsTheDocument(const Bytes& flash) {
        for (int i = 0; i < doc->PartCount(); ++i) {
            ImagePart* part = doc->PartAt(i);
            SCOPED_TRACE(part->Id());
            EXPECT_EQ(At(flash, kKv40.flashStart, part->Address(), part->Size()), PartBytes(*part));
        }
    }
    std::string saved;
};

// ---- the verify ----------------------------------------------------------------

struct VerifyCase {
    const char* name;
    std::vector<std::string> change;  // panelsim options beside --preload
    VerifyOutcome quick, exact;
    std::uint32_t exactDifference;    // the first differing byte (exact Differs)
};
class ExactVerifyTest : public ExactCompareTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(ExactVerifyTest, QuickAndExactAnswers) {
    const VerifyCase& c = GetParam();
    const auto before = Snapshot(*doc);
    StartChangedPanel(c.change);

    std::vector<ImageVerdict> quick;
    EXPECT_EQ(view->OnVerify(&quick), c.quick) << Shown() << LogText();
    EXPECT_EQ(view->LastVerifyMethod(), CompareMethod::Quick);
    EXPECT_EQ(log.Lines().back().text, kQuickMeans);
    log.ClearLog();

    app.verifyMethod = CompareMethod::Exact;
    std::vector<ImageVerdict> exact;
    EXPECT_EQ(view->OnVerify(&exact), c.exact) << Shown() << LogText();
    EXPECT_EQ(view->LastVerifyMethod(), CompareMethod::Exact);
    StopPanel();
    EXPECT_EQ(sim.ReportNumber("requests_write"), 0);
    EXPECT_EQ(sim.ReportNumber("requests_erase"), 0);
    EXPECT_EQ(Snapshot(*doc), before);

    ASSERT_EQ(exact.size(), 1u);
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back().text, kExactMeans);
    if (c.exact == VerifyOutcome::Same) {
        EXPECT_EQ(exact[0].comparison.state, ImageState::Same);
        EXPECT_NE(LogText().find("Image 0x00000001: gleich\r\n"), std::string::npos) << LogText();
    } else {
        EXPECT_EQ(exact[0].comparison.state, ImageState::Differs);
        EXPECT_EQ(exact[0].comparison.firstDifference, c.exactDifference);
        char line[96];
        std::snprintf(line, sizeof line, "Image 0x00000001: unterschiedlich\r\n  ab Adresse 0x%08X\r\n",
                      c.exactDifference);
        EXPECT_NE(LogText().find(line), std::string::npos) << LogText();
        EXPECT_EQ(lines[lines.size() - 2].text, "Bediengerät und Dokument sind unterschiedlich\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Panels, ExactVerifyTest,
    ::testing::Values(
        VerifyCase{"Unchanged", {}, VerifyOutcome::Same, VerifyOutcome::Same, 0},
        // Every checksum the panel computes stays the same: the quick verify
        // takes it for the document, as its last line warns.
        VerifyCase{"ChecksumShape", {"--xor", Xor(kShapeAt, "110801")}, VerifyOutcome::Same,
                   VerifyOutcome::Differs, kShapeAt},
        VerifyCase{"OneBitOfTheLastByte", {"--xor", Xor(kLastByte, "01")}, VerifyOutcome::Differs,
                   VerifyOutcome::Differs, kLastByte},
        // A header byte is told by its own address, not the header's.
        VerifyCase{"HeaderByte", {"--xor", Xor(kHeader + 0x21, "80")}, VerifyOutcome::Differs,
                   VerifyOutcome::Differs, kHeader + 0x21}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExactCompareTest, ExactVerifyShowsItsReadBackAsAnUploadDoes) {
    StartChangedPanel({});
    app.verifyMethod = CompareMethod::Exact;
    EXPECT_EQ(view->OnVerify(), VerifyOutcome::Same) << Shown();
    StopPanel();
    EXPECT_GE(sim.ReportNumber("bytes_read"), static_cast<long>(kDataSize + 64));
    const auto events = status.record->Events();
    EXPECT_NE(std::find(events.begin(), events.end(), "text:Daten werden zurückgelesen ..."), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "bar:1"), events.end());
    EXPECT_EQ(status.record->lastPercent, 100u);
}

// ---- the download that leaves out what the panel holds ---------------------------

struct SkipCase {
    const char* name;
    std::vector<std::string> change;
    CompareMethod method;
    const char* leftOutLine;  // nullptr: the image is written
};
class ExactSkipTest : public ExactCompareTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(ExactSkipTest, WritesEveryImageThatDiffersInAnyByte) {
    const SkipCase& c = GetParam();
    app.eraseFlash = 0;
    app.skipMethod = c.method;
    StartChangedPanel(c.change);
    ASSERT_EQ(view->OnTransfer(), TransferOutcome::Done) << Shown() << LogText();
    const Bytes flash = StopPanel();
    const std::string text = LogText();
    EXPECT_EQ(sim.ReportNumber("violations"), 0);
    if (c.leftOutLine != nullptr) {
        EXPECT_NE(text.find(c.leftOutLine), std::string::npos) << text;
        EXPECT_EQ(text.find(kWritten), std::string::npos) << text;
        EXPECT_EQ(sim.ReportNumber("requests_write"), 0);
        return;
    }
    EXPECT_NE(text.find(kWritten), std::string::npos) << text;
    EXPECT_EQ(text.find("nicht neu geschrieben"), std::string::npos) << text;
    ExpectFlashHoldsTheDocument(flash);
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, ExactSkipTest,
    ::testing::Values(
        SkipCase{"UnchangedIsReadBackAndLeftOut", {}, CompareMethod::Exact, kLeftOutReadBack},
        SkipCase{"ChecksumShapeIsWritten", {"--xor", Xor(kShapeAt, "110801")}, CompareMethod::Exact, nullptr},
        SkipCase{"OneBitOfTheLastByteIsWritten", {"--xor", Xor(kLastByte, "01")}, CompareMethod::Exact, nullptr},
        // What the quick skip cannot see, and says so in its help.
        SkipCase{"QuickLeavesTheChecksumShapeOut", {"--xor", Xor(kShapeAt, "110801")}, CompareMethod::Quick,
                 kLeftOutQuick}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a read-back cut off or cancelled -------------------------------------------

struct CutCase {
    const char* name;
    bool download;  // the exact skip; else the exact verify
    bool cancel;    // Cancel pressed half-way; else the adapter pulled out
};
class ReadBackCutOffTest : public ExactCompareTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ReadBackCutOffTest, FailsAndClaimsNothing) {
    // The adapter pulled out at the second piece of the image's data (the
    // header is the first read after connecting), or Cancel pressed there.
    if (GetParam().cancel) {
        StartChangedPanel({});
        status.cancelAfterBytes = kDataSize / 2;
    } else {
        StartChangedPanel({"--fault", "vanish@read:" + std::to_string(kReadsBeforeData + 3)});
    }
    app.eraseFlash = 0;
    app.skipMethod = CompareMethod::Exact;
    app.verifyMethod = CompareMethod::Exact;
    log.ClearLog();
    std::vector<ImageVerdict> verdicts;
    if (GetParam().download) {
        EXPECT_EQ(view->OnTransfer(), TransferOutcome::Failed) << LogText();
        EXPECT_FALSE(view->PanelLeftIncomplete());
        EXPECT_TRUE(LastLineIsRedBold("Transfer abgebrochen \r\n")) << LogText();
    } else {
        EXPECT_EQ(view->OnVerify(&verdicts), VerifyOutcome::Failed) << LogText();
        EXPECT_TRUE(verdicts.empty());
        EXPECT_TRUE(LastLineIsRedBold("Prüfung abgebrochen\r\n")) << LogText();
    }
    StopPanel();
    if (GetParam().cancel) EXPECT_EQ(Shown(), "Der Vorgang wurde vom Anwender abgebrochen");
    const std::string text = LogText();
    for (const char* claim : {"gleich", "unterschiedlich", "stimmen überein", "geschrieben", "Ok\r\n",
                              "Genaue Prüfung", "Schnelle Prüfung"})
        EXPECT_EQ(text.find(claim), std::string::npos) << claim << " in:\n" << text;
    EXPECT_EQ(sim.ReportNumber("requests_write"), 0);
    EXPECT_EQ(sim.ReportNumber("requests_erase"), 0);
    EXPECT_FALSE(ThePort().IsOpen());
    EXPECT_FALSE(view->IsPlaced());
}

INSTANTIATE_TEST_SUITE_P(Commands, ReadBackCutOffTest,
                         ::testing::Values(CutCase{"Verify", false, false}, CutCase{"Download", true, false},
                                           CutCase{"CancelledVerify", false, true},
                                           CutCase{"CancelledDownload", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick::testing
