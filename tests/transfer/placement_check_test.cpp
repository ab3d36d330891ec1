// A document whose parts would overwrite each other, leave the flash, cover
// the bootloader or link their headers in a loop is refused before the panel
// is touched or a transfer file is made; an ordinary one goes through.
#include "transfer/placement_check.h"
#include "transfer_fixture.h"

namespace tarnwick::testing {
namespace {

constexpr char kTransferAborted[] = "Transfer abgebrochen \r\n";

// ---- the check itself ------------------------------------------------------

// A KV40: 4 MB of flash at 0xBFC00000 with the 64 KB bootloader at its start.
constexpr FlashBounds kKv40Flash{0xBFC00000, 0x400000, 0xBFC00000, 0x10000};

PlacedPart Data(std::uint32_t id, std::uint32_t address, std::uint32_t size) {
    PlacedPart p;
    p.id = id;
    p.address = address;
    p.size = size;
    p.hasType = true;
    p.imageType = 1;
    return p;
}
PlacedPart Header(std::uint32_t id, std::uint32_t address, std::uint32_t next) {
    PlacedPart p = Data(id, address, 64);
    p.isHeader = true;
    p.nextHeader = next;
    return p;
}

struct CheckCase {
    const char* name;
    std::vector<PlacedPart> parts;
    PlacementFault fault;
    std::uint32_t first, second, from, last;
};
class CheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, FindsTheFirstFaultWithItsPartsAndRange) {
    const CheckCase& c = GetParam();
    const PlacementVerdict v = CheckPlacement(c.parts, kKv40Flash);
    EXPECT_EQ(v.fault, c.fault);
    if (c.fault == PlacementFault::None) return;
    EXPECT_EQ(v.first.id, c.first);
    EXPECT_EQ(v.second.id, c.second);
    EXPECT_EQ(v.from, c.from);
    EXPECT_EQ(v.last, c.last);
}

INSTANTIATE_TEST_SUITE_P(
    Placements, CheckTest,
    ::testing::Values(
        CheckCase{"OrdinaryImage",
                  {Header(0x20000000, 0xBFC10000, 0), Data(0x1, 0xBFC10040, 50000)},
                  PlacementFault::None, 0, 0, 0, 0},
        // Parts that only touch end to start, up to the last byte of the flash.
        CheckCase{"AdjacentUpToTheFlashEnd",
                  {Data(0x1, 0xBFC10000, 0x10000), Data(0x100, 0xBFC20000, 0x3E0000)},
                  PlacementFault::None, 0, 0, 0, 0},
        CheckCase{"Overlap",
                  {Data(0x1, 0xBFC10040, 0x1000), Data(0x100, 0xBFC10800, 0x1000)},
                  PlacementFault::Overlap, 0x1, 0x100, 0xBFC10800, 0xBFC1103F},
        CheckCase{"PastTheFlashEnd", {Data(0x1, 0xBFFFFF00, 0x200)},
                  PlacementFault::OutsideFlash, 0x1, 0x1, 0xBFFFFF00, 0xC00000FF},
        CheckCase{"BelowTheFlash", {Data(0x1, 0xBF000000, 0x10)},
                  PlacementFault::OutsideFlash, 0x1, 0x1, 0xBF000000, 0xBF00000F},
        // An address near the top of the address space must not wrap to look small.
        CheckCase{"RunsPastTheAddressSpace", {Data(0x1, 0xFFFFFF00, 0x200)},
                  PlacementFault::OutsideFlash, 0x1, 0x1, 0xFFFFFF00, 0x000000FF},
        CheckCase{"OverTheBootloader", {Data(0x1, 0xBFC0FF00, 0x200)},
                  PlacementFault::OverBootloader, 0x1, 0x1, 0xBFC0FF00, 0xBFC0FFFF},
        CheckCase{"ChainToItself",
                  {Header(0x20000000, 0xBFC10000, 0xBFC10000), Data(0x1, 0xBFC10040, 100)},
                  PlacementFault::ChainToItself, 0x20000000, 0x20000000, 0xBFC10000, 0xBFC1003F},
        CheckCase{"ChainBackToAnEarlierHeader",
                  {Header(0x20000000, 0xBFC10000, 0xBFD00000), Header(0x400, 0xBFD00000, 0xBFC10000)},
                  PlacementFault::ChainBack, 0x400, 0x20000000, 0xBFC10000, 0xBFC1003F},
        // A link to a header this run does not send is left to the panel.
        CheckCase{"ChainToAHeaderNotSent", {Header(0x20000000, 0xBFC10000, 0xBFD00000)},
                  PlacementFault::None, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlacementRefusalText, NamesBothHeadersOfALoop) {
    PlacedPart overflow = Header(0x400, 0xBFD00000, 0xBFC10000);
    overflow.imageType = 0x40;
    EXPECT_EQ(PlacementRefusalText(CheckPlacement({Header(0x20000000, 0xBFC10000, 0xBFD00000), overflow},
                                                  kKv40Flash)),
              "Die Kette der Image-Header endet nie: Image Typ 0x40 (Teil 0x00000400) verweist auf den "
              "früheren Header Image Typ 0x1 (Teil 0x20000000) (0xBFC10000)");
    PlacedPart config = Data(kConfigPartId, 0xBFC0FFF0, 0x20);
    config.hasType = false;
    EXPECT_EQ(PlacementRefusalText(CheckPlacement({config}, kKv40Flash)),
              "Teil 0x00000100 und der Bootloader belegen beide den Flashbereich 0xBFC0FFF0 bis 0xBFC0FFFF");
    EXPECT_EQ(PlacementRefusalText(CheckPlacement({}, kKv40Flash)), "");
}

// ---- the commands: download and transfer into a file -------------------------

// The pair an import of a KV10 file with a type-1 and a type-0x40 section
// gives: both headers at the start of the flash, both data parts behind them.
const std::vector<TestImage> kKv10Pair = {TestImage{1, CodeLikeData(51710, 61)},
                                          TestImage{0x40, CodeLikeData(295210, 62)}};
constexpr char kKv10PairRefused[] =
    "Image Typ 0x40 (Teil 0x00000400) und Image Typ 0x1 (Teil 0x20000000) belegen beide den Flashbereich "
    "0x03E00000 bis 0x03E0003F: das Dokument würde sich im Bediengerät selbst überschreiben";

struct RefusalCase {
    const char* name;
    PanelLayout panel;
    int eraseFlash;
    std::vector<TestImage> images;
    const char* refusal;  // nullptr: an ordinary document, accepted
};
class RefusalTest : public TransferTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, RefusedPlacementLeavesThePanelUntouched) {
    const RefusalCase& c = GetParam();
    app.eraseFlash = c.eraseFlash;
    for (const TestImage& image : c.images) AddImage(image, 4, c.panel.hardwareType);
    const auto before = Snapshot(*doc);
    StartPanel(c.panel);
    const TransferOutcome outcome = view->OnTransfer();
    StopPanel();
    if (c.refusal == nullptr) {
        EXPECT_EQ(outcome, TransferOutcome::Done) << Shown();
        EXPECT_GT(sim.ReportNumber("requests_write"), 0);
        return;
    }
    EXPECT_EQ(outcome, TransferOutcome::Failed);
    EXPECT_EQ(Shown(), c.refusal);
    EXPECT_NE(LogText().find(std::string(c.refusal) + "\r\n"), std::string::npos) << LogText();
    EXPECT_TRUE(LastLineIsRedBold(kTransferAborted)) << LogText();
    // Nothing was erased or written, so the panel is not said to be broken.
    EXPECT_EQ(LogText().find("kein vollständiges"), std::string::npos) << LogText();
    EXPECT_FALSE(view->PanelLeftIncomplete());
    EXPECT_EQ(sim.ReportNumber("requests_erase"), 0);
    EXPECT_EQ(sim.ReportNumber("requests_write"), 0);
    EXPECT_EQ(Snapshot(*doc), before);
    EXPECT_FALSE(view->IsPlaced());
    EXPECT_FALSE(ThePort().IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Documents, RefusalTest,
    ::testing::Values(
        RefusalCase{"Kv10PairErasingTheFlash", kKv10, 1, kKv10Pair, kKv10PairRefused},
        // Without the complete erase the download would first compare with
        // the panel to leave out what it holds: refused before that too.
        RefusalCase{"Kv10PairNoErase", kKv10, 0, kKv10Pair, kKv10PairRefused},
        RefusalCase{"PastTheFlashEnd", kKv40, 1,
                    {TestImage{1, CodeLikeData(8000, 63), 0xBFFFF000, 0, 0xBFC10000}},
                    "Image Typ 0x1 (Teil 0x00000001) (0xBFFFF000 bis 0xC0000F3F) liegt außerhalb des "
                    "Flashspeichers des Bediengeräts"},
        RefusalCase{"OverTheBootloader", kKv40, 0,
                    {TestImage{1, CodeLikeData(5000, 64), 0xBFC0F000, 0, 0xBFC20000}},
                    "Image Typ 0x1 (Teil 0x00000001) und der Bootloader belegen beide den Flashbereich "
                    "0xBFC0F000 bis 0xBFC0FFFF"},
        RefusalCase{"SelfPointingChain", kKv40, 1,
                    {TestImage{1, CodeLikeData(3000, 65), 0xBFC10040, 0xBFC10000, 0xBFC10000}},
                    "Die Kette der Image-Header endet nie: Image Typ 0x1 (Teil 0x20000000) verweist auf sich "
                    "selbst (0xBFC10000)"},
        RefusalCase{"OrdinaryDocument", kKv40, 0, {TestImage{1, CodeLikeData(3000, 66)}}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, Kv10PairIntoAFileCreatesNoFile) {
    std::ofstream(dir.File("tarnwick.INI"))
        << "[KV10-VARIANTS]\nKV10-1=KV10\n[KV10-1]\nSIZE_FLASH=0x00200000\n"
           "SIZE_DRAM=0x01000000\nSIZE_LOADER=0x00010000\nSTART_FLASH=0x03E00000\n";
    for (const TestImage& image : kKv10Pair) AddImage(image, 4, 0x10);
    const auto before = Snapshot(*doc);
    const auto filesBefore = dir.Names();
    EXPECT_EQ(view->TransferToFile(dir.File("pair.exp")), TransferOutcome::Failed);
    EXPECT_EQ(Shown(), kKv10PairRefused);
    EXPECT_TRUE(LastLineIsRedBold(kTransferAborted)) << LogText();
    EXPECT_EQ(LogText().find("Ok\r\n"), std::string::npos) << LogText();
    EXPECT_EQ(dir.Names(), filesBefore);
    EXPECT_EQ(Snapshot(*doc), before);
    EXPECT_FALSE(IsToFileMode());
}

}  // namespace
}  // namespace tarnwick::testing
