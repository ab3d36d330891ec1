// A transfer cut off anywhere: the adapter pulled out (panelsim's vanish
// fault: the request is carried out, the line goes before its reply) or the
// panel falling silent (the request is not carried out) at the first request
// of each kind. A download cut off leaves the bootloader alone, and the next
// complete download into the same flash leaves exactly the flash that an
// uninterrupted one leaves; an upload cut off writes no file and changes
// nothing in the panel.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <optional>

#include "transfer_fixture.h"

namespace tarnwick::testing {
namespace {

constexpr char kTransferAborted[] = "Transfer abgebrochen \r\n";
constexpr char kUploadAborted[] = "Rücktransfer abgebrochen\r\n";
constexpr std::size_t kLoaderBytes = 0x10000;  // the KV40's bootloader: the first 64 KB of its flash

// Empty when equal, else where the two flashes part.
std::string FirstDifference(const Bytes& got, const Bytes& want) {
    if (got.size() != want.size())
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    const auto [a, b] = std::mismatch(got.begin(), got.end(), want.begin());
    if (a == got.end()) return {};
    char text[80];
    std::snprintf(text, sizeof text, "first difference at flash offset 0x%06zX: 0x%02X, not 0x%02X",
                  static_cast<std::size_t>(a - got.begin()), *a, *b);
    return text;
}

Bytes Loader(const Bytes& flash) {
    return Bytes(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(std::min(kLoaderBytes, flash.size())));
}

// What an uninterrupted download of the test document into a fresh panel
// leaves, and how many requests of each kind it takes. Made once per process.
struct Reference {
    Bytes fresh;     // the panel before any download
    Bytes flash;     // and after the download
    long erases = 0, writes = 0, checksums = 0;
};

// A cut-off point: the request ("write:5"), given the reference's counts.
struct CutPoint {
    const char* name;
    std::function<std::string(const Reference&)> request;
};

struct CutCase {
    CutPoint point;
    bool vanish;   // else the panel falls silent
    std::string Fault(const Reference& reference) const {
        return std::string(vanish ? "vanish@" : "silent@") + point.request(reference);
    }
    std::string Name() const { return std::string(vanish ? "Vanish" : "Silent") + point.name; }
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.Name(); }

std::vector<CutCase> BothWays(const std::vector<CutPoint>& points) {
    std::vector<CutCase> cases;
    for (const bool vanish : {true, false})
        for (const CutPoint& p : points) cases.push_back({p, vanish});
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<CutCase>& info) { return info.param.Name(); }

class InterruptionTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        if (IsSkipped()) return;
        // Several pieces of 16 KB, so that there are first, middle and last writes.
        AddImage(TestImage{1, CodeLikeData(40000, 41)});
        ShortenTheHandshake();
    }

    const Reference& TheReference() {
        static std::optional<Reference> reference;
        if (!reference) {
            Reference r;
            StartPanel(kKv40);
            r.fresh = StopPanel();
            StartPanel(kKv40);
            EXPECT_EQ(view->OnTransfer(), TransferOutcome::Done) << Shown();
            r.flash = StopPanel();
            r.erases = sim.ReportNumber("requests_erase");
            r.writes = sim.ReportNumber("requests_write");
            r.checksums = sim.ReportNumber("requests_checksum");
            EXPECT_GT(r.writes, 6) << "a document of several pieces";
            EXPECT_EQ(Loader(r.flash), Loader(r.fresh));
            reference = r;
            log.ClearLog();
            prompter.shown.clear();
        }
        return *reference;
    }


    // The closing of a transfer that failed: its message shown and logged, the
    // red closing line, never "Ok", the port closed.
    void ExpectFailedWith(const std::string& closingLine, const std::string& message) {
        EXPECT_EQ(Shown(), message);
        EXPECT_TRUE(LastLineIsRedBold(closingLine)) << LogText();
        EXPECT_EQ(LogText().find("Ok\r\n"), std::string::npos) << LogText();
        EXPECT_NE(LogText().find(message + "\r\n"), std::string::npos) << LogText();
        EXPECT_FALSE(ThePort().IsOpen());
    }
};

// What the person sees: a driver failure when the adapter is gone, the
// reply's time-out when the panel falls silent.
std::string MessageOf(const CutCase& c) {
    return c.vanish ? "Fehler im Schnittstellentreiber" : "Zeitüberwachungsfehler beim Empfang der Daten";
}

std::string At(const char* command, long n) { return std::string(command) + ":" + std::to_string(n); }

class DownloadCutOff : public InterruptionTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(DownloadCutOff, TheNextDownloadLeavesTheFlashOfAnUninterruptedOne) {
    const Reference& reference = TheReference();
    const std::string fault = GetParam().Fault(reference);
    SCOPED_TRACE(fault);

    StartPanel(kKv40, {"--fault", fault});
    EXPECT_EQ(view->OnTransfer(), TransferOutcome::Failed);
    ExpectFailedWith(kTransferAborted, MessageOf(GetParam()));
    const Bytes cut = StopPanel();
    EXPECT_EQ(sim.ReportNumber("faults_injected"), 1) << "the cut came where the table says";
    EXPECT_EQ(sim.ReportNumber("loader_violations"), 0);
    EXPECT_EQ(Loader(cut), Loader(reference.fresh)) << "the bootloader is untouched";

    log.ClearLog();
    prompter.shown.clear();
    StartPanelOn(kKv40, cut);
    ASSERT_EQ(view->OnTransfer(), TransferOutcome::Done) << Shown();
    const Bytes repaired = StopPanel();
    EXPECT_EQ(FirstDifference(repaired, reference.flash), "");
    EXPECT_EQ(sim.ReportNumber("violations"), 0) << "every sector written was erased first";
    EXPECT_EQ(sim.ReportNumber("loader_violations"), 0);
}

// The download's requests in order: the identification reads, the erases of
// the whole image region, the data part's writes and checksum, the header
// part's write and checksum.
std::vector<CutCase> DownloadCuts() {
    return BothWays({
        {"Identification", [](const Reference&) { return At("read", 1); }},
        {"FirstErase", [](const Reference&) { return At("erase", 1); }},
        {"MiddleErase", [](const Reference& r) { return At("erase", r.erases / 2); }},
        {"FirstDataWrite", [](const Reference&) { return At("write", 1); }},
        {"MiddleDataWrite", [](const Reference& r) { return At("write", (r.writes - 1) / 2); }},
        {"LastDataWrite", [](const Reference& r) { return At("write", r.writes - 1); }},
        {"HeaderWrite", [](const Reference& r) { return At("write", r.writes); }},
        {"DataChecksum", [](const Reference&) { return At("checksum", 1); }},
        {"HeaderChecksum", [](const Reference&) { return At("checksum", 2); }},
    });
}

INSTANTIATE_TEST_SUITE_P(Cuts, DownloadCutOff, ::testing::ValuesIn(DownloadCuts()), CaseName);

class UploadCutOff : public InterruptionTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(UploadCutOff, WritesNoFileAndLeavesThePanelAsItWas) {
    const Reference& reference = TheReference();
    const std::string fault = GetParam().Fault(reference);
    SCOPED_TRACE(fault);

    StartPanelOn(kKv40, reference.flash, {"--fault", fault});
    app.batchCommand = kCommandUpload;
    app.batchComponents = kComponentsCe;
    app.batchFile = dir.File("uploaded.img");
    EXPECT_EQ(view->OnUpload(), TransferOutcome::Failed);
    ExpectFailedWith(kUploadAborted, MessageOf(GetParam()));
    EXPECT_FALSE(std::filesystem::exists(app.batchFile));
    EXPECT_EQ(FirstDifference(StopPanel(), reference.flash), "");
    EXPECT_EQ(sim.ReportNumber("faults_injected"), 1);
}

// The upload's requests in order: three identification reads and the
// checksum of the first image, then the header (read 4, checksum 2), then
// the data in reads of 4 KB and its checksum (3).
std::vector<CutCase> UploadCuts() {
    const long dataReads = (40000 + 4095) / 4096;
    return BothWays({
        {"Identification", [](const Reference&) { return At("read", 1); }},
        {"HeaderRead", [](const Reference&) { return At("read", 4); }},
        {"MiddleDataRead", [=](const Reference&) { return At("read", 4 + dataReads / 2); }},
        {"LastDataRead", [=](const Reference&) { return At("read", 4 + dataReads); }},
        {"DataChecksum", [](const Reference&) { return At("checksum", 3); }},
    });
}

INSTANTIATE_TEST_SUITE_P(Cuts, UploadCutOff, ::testing::ValuesIn(UploadCuts()), CaseName);


// ---- a split image whose overflow changed, downloaded with the skip --------------

// Empty when the flash holds no valid head header at head, or when every
// header its chain links to is valid with its data intact; otherwise what is
// broken. Valid: the magic, and the data's checksum as the header says.
std::string BrokenChain(const Bytes& flash, std::uint32_t flashStart, std::uint32_t head) {
    const auto valid = [&](std::uint32_t at, ImageHeaderRecord& record) {
        if (at < flashStart || at - flashStart + 64 > flash.size()) return false;
        record = ImageHeaderRecord::Decode(flash.data() + (at - flashStart));
        if (record.magic != kHeaderMagic) return false;
        const std::size_t offset = record.StorageAddress - flashStart;
        if (record.StorageAddress < flashStart || offset + record.StoredSize > flash.size()) return false;
        return Crc16(flash.data() + offset, record.StoredSize, kCrcInit) == record.StoredCrc;
    };
    ImageHeaderRecord record;
    if (!valid(head, record)) return {};
    for (int links = 0; record.NextHeaderAddress != 0 && links < 8; ++links) {
        const std::uint32_t next = record.NextHeaderAddress;
        if (!valid(next, record)) {
            char text[96];
            std::snprintf(text, sizeof text, "a valid head links to 0x%08X, where nothing valid is", next);
            return text;
        }
    }
    return {};
}

class SplitImageCutOff : public TransferTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        if (IsSkipped()) return;
        ShortenTheHandshake();
    }
    // A new document of the split image whose overflow holds overflowSeed.
    void MakeDocument(int overflowSeed) {
        doc = std::make_unique<CTarnwickDoc>(log, prompter);
        view = std::make_unique<TransferView>(TransferContext{app, *doc, choices, status});
        AddImage(TestImage{1, CodeLikeData(20000, 50)}, 4, 0x400);
        AddImage(TestImage{0x40, CodeLikeData(20000, overflowSeed)}, 4, 0x400);
    }
    // The panel after a complete download of the split image as it was.
    const Bytes& OldPanel() {
        static std::optional<Bytes> flash;
        if (!flash) {
            MakeDocument(51);
            StartPanel(kKv70);
            EXPECT_EQ(view->OnTransfer(), TransferOutcome::Done) << Shown();
            flash = StopPanel();
            log.ClearLog();
            prompter.shown.clear();
        }
        return *flash;
    }
};

// The first part of the image is unchanged, its overflow changed: a download
// that leaves out what the panel holds must still erase the head header
// first and write it last, so that a cut anywhere leaves no valid head that
// links to an overflow being rewritten.
TEST_P(SplitImageCutOff, NeverLeavesAValidHeadLinkingToNothing) {
    const Bytes& old = OldPanel();
    ASSERT_EQ(BrokenChain(old, kKv70.flashStart, kKv70.areaStart), "");
    MakeDocument(52);
    app.eraseFlash = 0;
    StartPanelOn(kKv70, old, {"--fault", GetParam()});
    EXPECT_EQ(view->OnTransfer(), TransferOutcome::Failed) << LogText();
    const Bytes cut = StopPanel();
    EXPECT_EQ(sim.ReportNumber("faults_injected"), 1) << "the cut came where the table says";
    EXPECT_EQ(BrokenChain(cut, kKv70.flashStart, kKv70.areaStart), "");
    EXPECT_EQ(sim.ReportNumber("loader_violations"), 0);

    // And the same download again, whole, leaves the new image.
    log.ClearLog();
    prompter.shown.clear();
    StartPanelOn(kKv70, cut);
    ASSERT_EQ(view->OnTransfer(), TransferOutcome::Done) << Shown();
    const Bytes repaired = StopPanel();
    EXPECT_EQ(sim.ReportNumber("violations"), 0);
    for (int i = 0; i < doc->PartCount(); ++i) {
        ImagePart* part = doc->PartAt(i);
        SCOPED_TRACE(part->Id());
        // Placement is taken back afterwards; the data parts' places are known.
        if (part->Id() == 0x200) {
            EXPECT_EQ(At(repaired, kKv70.flashStart, 0xBF800040, 20000), PartBytes(*part));
        } else if (part->Id() == 0x1) {
            EXPECT_EQ(At(repaired, kKv70.flashStart, 0xBFC80000 + 1088, 20000), PartBytes(*part));
        }
    }
    EXPECT_EQ(BrokenChain(repaired, kKv70.flashStart, kKv70.areaStart), "");
}

// Writes of 4 KB packets: the first part's five, the overflow's five, the
// overflow's header, the head. The fifth is where an adapter pulled out
// used to leave the head pointing at an erased overflow.
INSTANTIATE_TEST_SUITE_P(Cuts, SplitImageCutOff,
                         ::testing::Values("vanish@erase:1", "vanish@erase:2", "vanish@write:1",
                                           "vanish@write:5", "vanish@write:6", "vanish@write:8",
                                           "vanish@write:11", "vanish@write:12", "silent@write:12"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace tarnwick::testing
