// The transfer into a file with target variants from the program INI, the
// interface settings command and the serial devices offered.
#include <sys/stat.h>

#include "transfer/interface_settings.h"
#include "transfer_fixture.h"

namespace tarnwick::testing {
namespace {

// The closing log line of every file transfer that fails or is cancelled; the tests expect it in
// red bold.
constexpr char kTransferAborted[] = "Transfer abgebrochen \r\n";

class ToFileTest : public TransferTest {
protected:
    // The program INI is read from tarnwick.INI in the test folder; the no-variant message names
    // this path.
    void WriteIni(const std::string& text) {
        std::ofstream(dir.File("tarnwick.INI")) << text;
    }
    // Every transfer here is expected to write doc.exp, whatever extension the chosen name had.
    Bytes Exp() { return ReadBytes(dir.File("doc.exp")); }
};

// A single KV70 variant, so the transfer takes it without asking. The log expects 8192 KB of flash
// from 0x00800000 and 512 KB of bootloader from 0x00080000.
constexpr char kKv70Ini[] =
    "[KV70-VARIANTS]\n"
    "KV70-1=KV70 mit 8 MB Flash\n"
    "[KV70-1]\n"
    "SIZE_FLASH=0x00800000\nSIZE_DRAM=0x02000000\nSIZE_LOADER=0x00080000\nSTART_FLASH=0xBF800000\n";

Bytes Slice(const Bytes& b, std::size_t offset, std::size_t n) {
    // Returns an empty vector when the range runs past the end, so a short file fails the
    // comparison instead of reading out of bounds.
    if (offset + n > b.size()) return {};
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(offset),
                 b.begin() + static_cast<std::ptrdiff_t>(offset + n));
}

// Builds the 64-byte header expected in the file: RecordFor's record with the storage address and
// the next-header address replaced. A next address of 0 marks the last image.
Bytes PlacedHeader(const TestImage& image, std::uint32_t hw, std::uint32_t storage,
                   std::uint32_t next) {
    ImageHeaderRecord record = RecordFor(image, 4, hw);
    record.StorageAddress = storage;
    record.NextHeaderAddress = next;
    const auto b = record.Bytes();
    return Bytes(b.begin(), b.end());
}

TEST_F(ToFileTest, VariantOfType400GetsHeaderBlockHeaderAndDataBehindTheGap) {
    WriteIni(kKv70Ini);
    TestImage image{1, CodeLikeData(20000, 31)};
    AddImage(image, 4, 0x400);
    const auto before = Snapshot(*doc);
    // The name is given with ".EXP" but the file is written as doc.exp.
    ASSERT_EQ(view->TransferToFile(dir.File("doc.EXP")), TransferOutcome::Done) << Shown();
    EXPECT_FALSE(IsToFileMode());
    EXPECT_TRUE(choices.variantRequests.empty());  // one variant: no question

    const Bytes exp = Exp();
    // The 128-byte block is filled with 0xFF, with 0xA5 first and 0x5A last. Its 16-bit fields are
    // stored low byte first. For example, 0xBF800000 / 0x10000 = 0xBF80 gives 0x80, 0xBF; 8192 KiB
    // = 0x2000 gives 0x00, 0x20; 512 KiB = 0x0200 gives 0x00, 0x02; and the hardware type 0x400
    // gives 0x00, 0x04.
    Bytes block(128, 0xFF);
    block[0] = 0xA5;
    block[0x02] = 0x80, block[0x03] = 0xBF;  // flash start / 64 KiB
    block[0x04] = 0x00, block[0x05] = 0x20;  // flash size in KiB
    block[0x0E] = 0x00, block[0x0F] = 0x02;  // loader size in KiB
    block[0x10] = 0x00, block[0x11] = 0x04;  // hardware type
    block[0x7F] = 0x5A;
    EXPECT_EQ(Slice(exp, 0, 128), block);
    // The header directly follows the block. Its storage address 0xBFC80000 + 1088 matches where
    // the data sits in the file, at offset 128 + 1088.
    EXPECT_EQ(Slice(exp, 128, 64), PlacedHeader(image, 0x400, 0xBFC80000 + 1088, 0));
    EXPECT_EQ(Slice(exp, 128 + 1088, image.stored.size()), image.stored);
    // Nothing follows the image data.
    EXPECT_EQ(exp.size(), 128 + 1088 + image.stored.size());
    // Writing the file must not change the document.
    EXPECT_EQ(Snapshot(*doc), before);
    EXPECT_EQ(LogText(),
              "Transfer läuft...\r\n"
              "Operator Panel Typ:\tKV70\r\nHardwarevariante:\tKV70-1 KV70 mit 8 MB Flash\r\n"
              "Flash:\t0xBF800000, 8192 KB\r\nBootloader:\t512 KB\r\n"
              "Ok\r\n"
              "Bitte das Bediengerät booten ...\r\n");
    EXPECT_EQ(status.record->dialogsMade, 1);  // the transfer only, no connection
}

TEST_F(ToFileTest, PairBelowTheImageAreaLandsBehindTheImageRegion) {
    WriteIni(kKv70Ini);
    TestImage first{1, CodeLikeData(5000, 32)};
    TestImage overflow{0x40, CodeLikeData(3000, 33)};
    AddImage(first, 4, 0x400);
    AddImage(overflow, 4, 0x400);
    ASSERT_EQ(view->TransferToFile(dir.File("doc")), TransferOutcome::Done) << Shown();
    const Bytes exp = Exp();
    // 0x400000 - 0x80000 = 0x380000 bytes. The second image's header is expected at file offset
    // 128 + 0x380000.
    const std::size_t region = 0x400000 - 0x80000;  // ImageRegionSize(0x400)
    // The first header's next pointer is 0xBF800000, the flash start, where the overflow header is
    // placed.
    EXPECT_EQ(Slice(exp, 128, 64), PlacedHeader(first, 0x400, 0xBFC80000 + 1088, 0xBF800000));
    EXPECT_EQ(Slice(exp, 128 + 1088, first.stored.size()), first.stored);
    // 0xBF800040 is the flash start plus the 64-byte header, so the overflow image's data follows
    // its own header directly.
    EXPECT_EQ(Slice(exp, 128 + region, 64), PlacedHeader(overflow, 0x400, 0xBF800040, 0));
    EXPECT_EQ(Slice(exp, 128 + region + 64, overflow.stored.size()), overflow.stored);
}

TEST_F(ToFileTest, TypeTenHasNoHeaderBlock) {
    WriteIni("[KV10-VARIANTS]\nKV10-1=KV10\n[KV10-1]\nSIZE_FLASH=0x00200000\n"
             "SIZE_DRAM=0x01000000\nSIZE_LOADER=0x00010000\nSTART_FLASH=0x03E00000\n");
    TestImage image{0x10001, CodeLikeData(4000, 34)};
    AddImage(image, 4, 0x10);
    ASSERT_EQ(view->TransferToFile(dir.File("doc.bin")), TransferOutcome::Done) << Shown();
    EXPECT_FALSE(std::filesystem::exists(dir.File("doc.bin")));
    const Bytes exp = Exp();
    // Type 0x10 gets 128 zero bytes in place of the header block.
    EXPECT_EQ(Slice(exp, 0, 128), Bytes(128, 0));
    // The storage address 0x03E00040 is START_FLASH plus 64, so the data starts right after the
    // header, at file offset 192.
    EXPECT_EQ(Slice(exp, 128, 64), PlacedHeader(image, 0x10, 0x03E00040, 0));
    EXPECT_EQ(Slice(exp, 192, image.stored.size()), image.stored);
}

TEST_F(ToFileTest, ExistingFileIsReplaced) {
    WriteIni(kKv70Ini);
    WriteBytes(dir.File("doc.exp"), Bytes(1000000, 0x11));
    TestImage image{1, CodeLikeData(2000, 35)};
    AddImage(image, 4, 0x400);
    ASSERT_EQ(view->TransferToFile(dir.File("doc.exp")), TransferOutcome::Done) << Shown();
    // 128 + 1088 + 2000 = 3216 bytes, so nothing of the older 1,000,000-byte file is left past the
    // new end.
    EXPECT_EQ(Exp().size(), 128 + 1088 + 2000u);
}

struct DiskFullCase {
    const char* name;
    std::uint32_t hw;
    std::uint32_t type;
    const char* ini;
};
class DiskFullTest : public ToFileTest, public ::testing::WithParamInterface<DiskFullCase> {};

TEST_P(DiskFullTest, RefusedWriteIsAFailedMemoryWriteNeverSuccess) {
    // /dev/full refuses every write for lack of space; systems without it skip the test.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    WriteIni(GetParam().ini);
    AddImage(TestImage{GetParam().type, CodeLikeData(3000, 36)}, 4, GetParam().hw);
    const auto before = Snapshot(*doc);
    // The full disk, under the transfer file's name.
    SetTransferFileName("/dev/full");
    // The mode is set around OnTransfer directly and switched off again right after, so no later
    // check sees it still on.
    SetToFileMode(true);
    const TransferOutcome outcome = view->OnTransfer();
    SetToFileMode(false);
    EXPECT_EQ(outcome, TransferOutcome::Failed);
    // The refused write is shown as the coded error function 0x34, code 0x57, in the generic form.
    EXPECT_EQ(Shown(), "Es ist ein Fehler aufgetreten \nCode: 0x57 Funktion: 0x34 ");
    EXPECT_TRUE(LastLineIsRedBold(kTransferAborted));
    // No "Ok" line may follow the start of the transfer.
    EXPECT_EQ(LogText().find("Ok\r\n", LogText().find("Transfer läuft")), std::string::npos);
    EXPECT_EQ(Snapshot(*doc), before);
    // Only a file of its own making is taken away after a failure.
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// One case is a panel type with the 128-byte header block (0x400) and one has the zero block
// instead (0x10). The test names come from param.name.
INSTANTIATE_TEST_SUITE_P(
    Writes, DiskFullTest,
    ::testing::Values(DiskFullCase{"HeaderBlock", 0x400, 1, kKv70Ini},
                      DiskFullCase{"ImageData", 0x10, 0x10001,
                                   "[KV10-VARIANTS]\nKV10-1=KV10\n[KV10-1]\nSIZE_FLASH=0x00200000\n"
                                   "SIZE_DRAM=0x01000000\nSIZE_LOADER=0x00010000\n"
                                   "START_FLASH=0x03E00000\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToFileTest, FileThatCannotBeCreatedIsNamed) {
    WriteIni(kKv70Ini);
    AddImage(TestImage{1, CodeLikeData(500, 37)}, 4, 0x400);
    // The directory "missing" does not exist, so the file cannot be opened.
    const std::string target = dir.File("missing/doc.exp");
    EXPECT_EQ(view->TransferToFile(target), TransferOutcome::Failed);
    // The message names the full target path; the two spaces after "Datei" are part of the
    // expected text.
    EXPECT_EQ(Shown(), "Datei  " + target + " kann nicht erzeugt werden");
    EXPECT_TRUE(choices.variantRequests.empty());
}

// With no image in the document the transfer does not start, and no file is made.
TEST_F(ToFileTest, EmptyDocumentCreatesNoFileAndAsksForNoVariant) {
    WriteIni(kKv70Ini);
    EXPECT_EQ(view->TransferToFile(dir.File("doc.exp")), TransferOutcome::NotStarted);
    EXPECT_FALSE(std::filesystem::exists(dir.File("doc.exp")));
    EXPECT_FALSE(IsToFileMode());
}

TEST_F(ToFileTest, ChosenFileFromTheExportDialog) {
    WriteIni(kKv70Ini);
    AddImage(TestImage{1, CodeLikeData(500, 38)}, 4, 0x400);
    // Each call to OnTransferToFile takes one queued path. The second call below finds none
    // queued, which counts as a cancelled dialog.
    prompter.savePaths.push_back(dir.File("doc.EXP"));
    ASSERT_EQ(view->OnTransferToFile(), TransferOutcome::Done) << Shown();
    EXPECT_TRUE(std::filesystem::exists(dir.File("doc.exp")));
    EXPECT_FALSE(IsToFileMode());
    // Cancelled dialog: nothing happens, the mode is off again.
    log.ClearLog();
    // A cancelled dialog writes nothing to the log and leaves the mode off.
    EXPECT_EQ(view->OnTransferToFile(), TransferOutcome::NotStarted);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(IsToFileMode());
}

// The dialog asked about the name that was typed; when ".exp" is added and a
// file of that name exists, the question comes before anything is replaced.
TEST_F(ToFileTest, AddedExtensionThatNamesAnExistingFileIsAskedFor) {
    WriteIni(kKv70Ini);
    AddImage(TestImage{1, CodeLikeData(500, 38)}, 4, 0x400);
    const Bytes older(100, 0x33);
    WriteBytes(dir.File("doc.exp"), older);
    prompter.savePaths.push_back(dir.File("doc"));
    // The answer No to the replace question stops everything before the older file or the log is
    // touched.
    prompter.answers.push_back(MessageAnswer::No);
    EXPECT_EQ(view->OnTransferToFile(), TransferOutcome::NotStarted);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, dir.File("doc.exp") + " ist bereits vorhanden.\nSoll die Datei ersetzt werden?");
    EXPECT_EQ(prompter.shown[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(ReadBytes(dir.File("doc.exp")), older);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(IsToFileMode());

    prompter.savePaths.push_back(dir.File("doc"));
    prompter.answers.push_back(MessageAnswer::Yes);
    // The answer Yes lets the transfer replace the older bytes.
    EXPECT_EQ(view->OnTransferToFile(), TransferOutcome::Done) << Shown();
    EXPECT_NE(ReadBytes(dir.File("doc.exp")), older);
    // A name typed with its extension was asked for by the dialog itself.
    prompter.shown.clear();
    prompter.savePaths.push_back(dir.File("doc.exp"));
    // The typed name already ends in ".exp", so no extra question is shown.
    EXPECT_EQ(view->OnTransferToFile(), TransferOutcome::Done) << Shown();
    EXPECT_TRUE(prompter.shown.empty());
}

// The variant tables of the program INI for a KV10 document.
struct VariantCase {
    const char* name;
    const char* ini;
    std::uint32_t documentType;
    std::vector<std::string> offered;  // keys shown when there is a choice
    // Index into the offered list; when empty, nothing is queued for the choice.
    std::optional<std::size_t> answer; // what the person picks
    bool selected;
    // Checked only when selected is true; they default to 0 otherwise.
    std::uint32_t flashSize = 0, flashStart = 0, loaderSize = 0;  // in DeviceInfo afterwards
};
class VariantTest : public ToFileTest, public ::testing::WithParamInterface<VariantCase> {};

constexpr char kTwoVariants[] =
    "[KV10-VARIANTS]\nKV10-1=Klein\nKV10-2=Gross\n"
    "[KV10-1]\nSIZE_FLASH=0x00200000\nSIZE_DRAM=0x01000000\nSIZE_LOADER=0x00010000\nSTART_FLASH=0x03E00000\n"
    "[KV10-2]\nSIZE_FLASH=0x00400000\nSIZE_DRAM=0x02000000\nSIZE_LOADER=0x00020000\nSTART_FLASH=0x03C00000\n";

TEST_P(VariantTest, SelectsFromTheIniTables) {
    const VariantCase& c = GetParam();
    WriteIni(c.ini);
    doc->SetHardwareType(c.documentType);
    // Only a present answer is queued. For an empty one the test expects no selection to come of
    // it.
    if (c.answer) choices.variants.push_back(c.answer);
    EXPECT_EQ(view->SelectTargetVariant(), c.selected);
    // No offered keys means the choice must not be shown at all.
    if (c.offered.empty()) {
        EXPECT_TRUE(choices.variantRequests.empty());
    } else {
        ASSERT_EQ(choices.variantRequests.size(), 1u);
        std::vector<std::string> keys;
        for (const auto& v : choices.variantRequests[0]) keys.push_back(v.key);
        EXPECT_EQ(keys, c.offered);
    }
    if (c.selected) {
        EXPECT_EQ(FlashSize(), c.flashSize);
        EXPECT_EQ(FlashStart(), c.flashStart);
        EXPECT_EQ(LoaderSize(), c.loaderSize);
        EXPECT_EQ(HardwareType(), c.documentType);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ini, VariantTest,
    ::testing::Values(
        VariantCase{"TwoChooseSecond", kTwoVariants, 0x10, {"KV10-1", "KV10-2"}, 1, true,
                    0x400000, 0x03C00000, 0x20000},
        VariantCase{"TwoCancelled", kTwoVariants, 0x10, {"KV10-1", "KV10-2"}, std::nullopt, false},
        VariantCase{"One",
                    "[KV10-VARIANTS]\nKV10-1=Klein\n[KV10-1]\nSIZE_FLASH=0x00200000\n"
                    "SIZE_DRAM=0x01000000\nSIZE_LOADER=0x00010000\nSTART_FLASH=0x03E00000\n",
                    0x10, {}, std::nullopt, true, 0x200000, 0x03E00000, 0x10000},
        // The list ends at the first missing number: KV10-3 is never read.
        VariantCase{"Gap",
                    "[KV10-VARIANTS]\nKV10-1=Eins\nKV10-3=Drei\n"
                    "[KV10-1]\nSIZE_FLASH=0x00200000\nSIZE_DRAM=0x01000000\nSIZE_LOADER=0x00010000\nSTART_FLASH=0x03E00000\n"
                    "[KV10-3]\nSIZE_FLASH=0x00400000\nSIZE_DRAM=0x01000000\nSIZE_LOADER=0x00010000\nSTART_FLASH=0x03C00000\n",
                    0x10, {}, std::nullopt, true, 0x200000, 0x03E00000, 0x10000},
        // A decimal value reads as 0 and drops its variant.
        VariantCase{"DecimalValueDropsTheVariant",
                    "[KV10-VARIANTS]\nKV10-1=Dezimal\nKV10-2=Hex\n"
                    "[KV10-1]\nSIZE_FLASH=2097152\nSIZE_DRAM=0x01000000\nSIZE_LOADER=0x00010000\nSTART_FLASH=0x03E00000\n"
                    "[KV10-2]\nSIZE_FLASH=0x00400000\nSIZE_DRAM=0x02000000\nSIZE_LOADER=0x00020000\nSTART_FLASH=0x03C00000\n",
                    0x10, {}, std::nullopt, true, 0x400000, 0x03C00000, 0x20000},
        // Keys, but not one complete entry: nothing to take.
        VariantCase{"NoCompleteEntry",
                    "[KV10-VARIANTS]\nKV10-1=Dezimal\n[KV10-1]\nSIZE_FLASH=2097152\n", 0x10, {},
                    std::nullopt, false},
        VariantCase{"NoKeys", "[KV40-VARIANTS]\nKV40-1=Anderes\n", 0x10, {}, std::nullopt, false},
        VariantCase{"CombinedTypeName",
                    "[KV20-KV50-VARIANTS]\nKV20-KV50-1=Beide\n[KV20-KV50-1]\nSIZE_FLASH=0x00400000\n"
                    "SIZE_DRAM=0x01000000\nSIZE_LOADER=0x00010000\nSTART_FLASH=0xBFC00000\n",
                    0x180, {}, std::nullopt, true, 0x400000, 0xBFC00000, 0x10000}),
    [](const auto& info) { return std::string(info.param.name); });

// Hardware type 0x3 matches no panel type, so the message is shown and no INI table is used.
TEST_F(ToFileTest, UnknownPanelTypeIsToldAndSelectsNothing) {
    WriteIni(kKv70Ini);
    doc->SetHardwareType(0x3);
    EXPECT_FALSE(view->SelectTargetVariant());
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "Unbekanntes Zielgerät");
}

// The KV70-1 entry lacks three of its four values and so is incomplete.
TEST_F(ToFileTest, NoVariantNamesTheSectionAndTheIniFileInTheMessage) {
    WriteIni("[KV70-VARIANTS]\nKV70-1=Unvollständig\n[KV70-1]\nSIZE_FLASH=0x00800000\n");
    AddImage(TestImage{1, CodeLikeData(500, 39)}, 4, 0x400);
    EXPECT_EQ(view->TransferToFile(dir.File("doc.exp")), TransferOutcome::Failed);
    const std::string message =
        "Keine Hardwarevariante im Abschnitt [KV70-VARIANTS] von " + dir.File("tarnwick.INI");
    EXPECT_EQ(Shown(), message);
    // The message goes both to the dialog and into the log, followed by the aborted line.
    EXPECT_EQ(LogText(), "Transfer läuft...\r\n" + message + "\r\n" + kTransferAborted);
    EXPECT_TRUE(LastLineIsRedBold(kTransferAborted));
    // This failure shows a plain message, so no coded error is queued.
    EXPECT_TRUE(PendingErrors().empty());
}

// A variant of a panel connected earlier in the run: the transfer into a file
// logs the variant, never the earlier panel's bootloader.
TEST_F(ToFileTest, LogHoldsTheVariantNeverAnEarlierPanel) {
    // A KV40 panel is identified first, so its data is known from earlier in the run.
    StartPanel(kKv40);
    ASSERT_EQ(view->OnIdentify(), TransferOutcome::Done) << Shown();
    // Clearing the log leaves only the file transfer's lines to check.
    log.ClearLog();
    WriteIni(kKv70Ini);
    AddImage(TestImage{1, CodeLikeData(500, 41)}, 4, 0x400);
    ASSERT_EQ(view->TransferToFile(dir.File("doc.exp")), TransferOutcome::Done) << Shown();
    EXPECT_EQ(LogText().find("Bootloader Version"), std::string::npos) << LogText();
    EXPECT_EQ(LogText().find("Bootloader Datum"), std::string::npos) << LogText();
    EXPECT_NE(LogText().find("Hardwarevariante:\tKV70-1"), std::string::npos) << LogText();
}

// However a transfer into a file ends short of success, nothing of it stays
// behind, and a file that had the chosen name keeps every byte: a cancel
// must not cost an earlier result.
enum class Ending { NoVariant, VariantChoiceCancelled, ComponentChoiceCancelled, CancelDuringTheTransfer };
struct NoFileLeftCase {
    const char* name;
    Ending ending;
    const char* ini;
    const char* shown;
};
class NoFileLeftTest : public ToFileTest, public ::testing::WithParamInterface<NoFileLeftCase> {};

constexpr char kCancelled[] = "Der Vorgang wurde vom Anwender abgebrochen";
constexpr char kTwoKv70Variants[] =
    "[KV70-VARIANTS]\nKV70-1=Klein\nKV70-2=Gross\n"
    "[KV70-1]\nSIZE_FLASH=0x00800000\nSIZE_DRAM=0x02000000\nSIZE_LOADER=0x00080000\nSTART_FLASH=0xBF800000\n"
    "[KV70-2]\nSIZE_FLASH=0x00800000\nSIZE_DRAM=0x04000000\nSIZE_LOADER=0x00080000\nSTART_FLASH=0xBF800000\n";

TEST_P(NoFileLeftTest, FailedOrCancelledTransferKeepsTheOldFileAndLeavesNoOther) {
    const NoFileLeftCase& c = GetParam();
    WriteIni(c.ini);
    // A 5000-byte older file with mode 0640, both of which must survive every ending.
    const Bytes older(5000, 0x22);
    WriteBytes(dir.File("doc.exp"), older);
    ::chmod(dir.File("doc.exp").c_str(), 0640);
    switch (c.ending) {
    case Ending::NoVariant: AddImage(TestImage{1, CodeLikeData(500, 40)}, 4, 0x400); break;
    case Ending::VariantChoiceCancelled:
        AddImage(TestImage{1, CodeLikeData(500, 40)}, 4, 0x400);
        // An empty answer closes the variant choice without a pick.
        choices.variants.push_back(std::nullopt);
        break;
    case Ending::ComponentChoiceCancelled:
        // Placed already, with the panel's configuration: the choice is asked.
        AddImage(TestImage{1, CodeLikeData(500, 40), 0xBFC80440, 0, 0xBFC80000}, 4, 0x400);
        AddConfig(Bytes(300, 0x5C), 0xBFFF0000);
        break;
    case Ending::CancelDuringTheTransfer:
        // The header block and the first piece are written when Cancel comes.
        AddImage(TestImage{1, CodeLikeData(100000, 40)}, 4, 0x400);
        // The image is 100000 bytes, so the cancel at 16385 bytes comes in the middle of the
        // write.
        status.cancelAfterBytes = 16385;
        break;
    }
    // Snapshot of the folder's names; any temporary or partial file left behind would change it.
    const auto filesBefore = dir.Names();
    EXPECT_EQ(view->TransferToFile(dir.File("doc.exp")), TransferOutcome::Failed);
    const std::string shown = c.ending == Ending::NoVariant
                                  ? c.shown + dir.File("tarnwick.INI")
                                  : std::string(c.shown);
    EXPECT_EQ(Shown(), shown);
    EXPECT_TRUE(LastLineIsRedBold(kTransferAborted));
    EXPECT_EQ(ReadBytes(dir.File("doc.exp")), older);
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("doc.exp").c_str(), &st), 0);
    // Masking with 07777 compares only the permission bits, so replacing the file must not lose
    // 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Names(), filesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, NoFileLeftTest,
    ::testing::Values(
        NoFileLeftCase{"NoVariant", Ending::NoVariant, "[KV70-VARIANTS]\n",
                       "Keine Hardwarevariante im Abschnitt [KV70-VARIANTS] von "},
        // Closing the variant choice is the person's cancel, not an error code.
        NoFileLeftCase{"VariantChoiceCancelled", Ending::VariantChoiceCancelled, kTwoKv70Variants,
                       kCancelled},
        NoFileLeftCase{"ComponentChoiceCancelled", Ending::ComponentChoiceCancelled, kKv70Ini, kCancelled},
        NoFileLeftCase{"CancelDuringTheTransfer", Ending::CancelDuringTheTransfer, kKv70Ini, kCancelled}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- interface settings -------------------------------------------------

TEST(InterfaceSettingsDialog, TablesAndChoices) {
    InterfaceSettingsDialog d;
    // The dialog opens with port 0 and 19200 baud.
    EXPECT_EQ(d.GetPort(), 0);
    EXPECT_EQ(d.GetBaud(), 19200u);
    d.SetPort(1);
    d.SetBaud(57600);
    EXPECT_EQ(d.GetPort(), 1);
    EXPECT_EQ(d.GetBaud(), 57600u);
    // Values missing from the tables are ignored: 7 as a port and 9600 as a baud rate. 230400
    // below is in the table.
    d.SetPort(7);      // not in the table: the choice stays
    d.SetBaud(9600);
    EXPECT_EQ(d.GetPort(), 1);
    EXPECT_EQ(d.GetBaud(), 57600u);
    d.SetBaud(230400);
    EXPECT_EQ(d.GetBaud(), 230400u);
    // With no choice made, both getters return 0xFFFF.
    d.portChoice = -1;
    d.baudChoice = -1;
    EXPECT_EQ(d.GetPort(), 0xFFFF);
    EXPECT_EQ(d.GetBaud(), 0xFFFFu);
}

struct SettingsCase {
    const char* name;
    std::uint16_t port;
    std::uint32_t baud;
    int impex;
    // The baud rate the dialog opens with. It differs from baud when that rate is not in the
    // dialog's table.
    std::uint32_t shownBaud;  // what the dialog opens with
};
class SettingsTest : public TransferTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsTest, OkStoresWhatTheDialogShows) {
    const SettingsCase& c = GetParam();
    app.port = c.port;
    app.baudRate = c.baud;
    app.eraseFlash = 0;
    app.impexMode = c.impex;
    // OK without changes: the dialog gives back what it shows.
    choices.interfaces.push_back(std::nullopt);
    EXPECT_FALSE(view->OnSettings());
    ASSERT_EQ(choices.interfaceRequests.size(), 1u);
    InterfaceChoice shown = choices.interfaceRequests[0].first;
    EXPECT_EQ(shown.port, c.port);
    EXPECT_EQ(shown.baud, c.shownBaud);
    EXPECT_FALSE(shown.eraseAll);
    // The second element of the request says whether the impex mode was on.
    EXPECT_EQ(choices.interfaceRequests[0].second, c.impex != 0);
    // Cancel changed nothing.
    EXPECT_EQ(app.baudRate, c.baud);
    // -1 is the default, so it shows that nothing was written to the profile.
    EXPECT_EQ(GetProfileInt("SETTINGS", "BAUDRATE", -1), -1);

    // Answering with exactly what was shown stores it: the port, the shown baud rate and an erase
    // setting of 0.
    choices.interfaces.push_back(shown);
    EXPECT_TRUE(view->OnSettings());
    EXPECT_EQ(app.port, c.port);
    EXPECT_EQ(app.baudRate, c.shownBaud);
    EXPECT_EQ(GetProfileInt("SETTINGS", "DEVICE", -1), c.port);
    EXPECT_EQ(GetProfileInt("SETTINGS", "BAUDRATE", -1), static_cast<int>(c.shownBaud));
    EXPECT_EQ(GetProfileInt("SETTINGS", "ERASE_FLASH", -1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SettingsTest,
    ::testing::Values(SettingsCase{"Com2At57600", 1, 57600, 0, 57600},
                      SettingsCase{"ImpexAt230400", 3, 230400, 1, 230400},
                      SettingsCase{"RateNotInTheTable", 0, 9600, 0, 19200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, SettingsKeepTheDeviceBehindThePort) {
    app.port = 1;
    app.baudRate = 115200;
    // The answer carries a device path along with port 1, and its third field turns on eraseFlash.
    InterfaceChoice answer{1, 38400, true, "/dev/ttyUSB3"};
    choices.interfaces.push_back(answer);
    ASSERT_TRUE(view->OnSettings());
    EXPECT_EQ(PortDevicePath(1), "/dev/ttyUSB3");
    EXPECT_EQ(app.eraseFlash, 1);
}

TEST(SerialDevices, StableNamesFirstThenTheKindsThatExist) {
    TempFolder root;
    namespace fs = std::filesystem;
    const std::string dev = root.File("dev"), sys = root.File("sys");
    fs::create_directories(dev + "/serial/by-id");
    // Only some of these names count as serial devices. tty0, ttySX and null must not appear in
    // the result.
    for (const char* n : {"ttyS10", "ttyS1", "ttyS0", "ttyACM0", "ttyUSB10", "ttyUSB2", "tty0",
                          "ttySX", "null"})
        WriteBytes(dev + "/" + n, {});
    WriteBytes(dev + "/serial/by-id/usb-Maker_Adapter-if00-port0", {});
    fs::create_directories(sys + "/class/tty/ttyS1");
    // A type of 0 drops ttyS1. ttyS0 with type 4 is kept, and ttyS10 with no sys entry is kept as
    // well.
    std::ofstream(sys + "/class/tty/ttyS1/type") << "0\n";  // no UART behind it
    fs::create_directories(sys + "/class/tty/ttyS0");
    std::ofstream(sys + "/class/tty/ttyS0/type") << "4\n";
    // Stable by-id names come first, then ttyUSB, ttyACM and ttyS. Within a kind the numbers are
    // compared as numbers, so ttyUSB2 comes before ttyUSB10.
    EXPECT_EQ(SerialDevicesPresent(dev, sys),
              (std::vector<std::string>{dev + "/serial/by-id/usb-Maker_Adapter-if00-port0",
                                        dev + "/ttyUSB2", dev + "/ttyUSB10", dev + "/ttyACM0",
                                        dev + "/ttyS0", dev + "/ttyS10"}));
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

TEST(TransferFileName, ExtensionBecomesExpComparedCaseSensitively) {
    // Any other extension, or none, becomes ".exp". ".EXP" is replaced because the comparison is
    // case-sensitive. The dot in "v1.2" belongs to a directory and is not read as an extension.
    const std::pair<const char*, const char*> cases[] = {
        {"/d/panel.exp", "/d/panel.exp"},
        {"/d/panel.EXP", "/d/panel.exp"},
        {"/d/panel.bin", "/d/panel.exp"},
        {"/d/panel", "/d/panel.exp"},
        {"/d/v1.2/panel", "/d/v1.2/panel.exp"},
    };
    for (const auto& [chosen, expected] : cases) EXPECT_EQ(TransferFileNameFor(chosen), expected) << chosen;
}

TEST(ComponentChoice, FirmwareDropsTheConfigurationOnly) {
    // With choice 0 only bit 0x100 is cleared: 0x20000101 becomes 0x20000001, and 0x100 becomes 0.
    // With choice 1 the mask is returned unchanged.
    EXPECT_EQ(ComponentMask(0x20000101, 0), 0x20000001u);
    EXPECT_EQ(ComponentMask(0x20000101, 1), 0x20000101u);
    EXPECT_EQ(ComponentMask(0x100, 0), 0u);
    EXPECT_EQ(ComponentMask(0x100, 1), 0x100u);
}

}  // namespace
}  // namespace tarnwick::testing
