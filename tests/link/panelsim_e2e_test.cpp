// The device link against the real simulated panel, a separate program with
// its own reading of the protocol, over a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "document/image_part.h"
#include "link_fixture.h"
#include "panelsim_process.h"
#include "skipping_clock.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// The simulated flash is 4 MB from kFlash, so the dump file must hold exactly kFlashSize bytes.
constexpr std::uint32_t kFlash = 0xBFC00000;
constexpr std::uint32_t kArea = 0xBFC10000;  // the built-in panel has a 64 KB loader
constexpr std::uint32_t kFlashSize = 4096 * 1024;

// Deterministic filler made with one linear congruential step per byte, keeping bits 16 to 23 of a
// 32-bit state that wraps on overflow. The same seed always gives the same bytes, so a failure
// repeats.
Bytes Random(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (auto& v : b) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(seed >> 16);
    }
    return b;
}

class PanelsimTest : public ::testing::Test {
protected:
    // Skips the test when the simulator binary is missing. Otherwise each test gets its own
    // temporary folder for configs, loads and dumps, and the process-wide port runs on the test's
    // SkippingClock.
    void SetUp() override {
        if (!fs::exists(PanelsimPath())) GTEST_SKIP() << "panelsim not built";
        char pattern[] = "/tmp/link-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        ClearErrors();
        TheDeviceInfo().Reset();
        ThePort().SetClock(clock);
    }
    // Undoes every setting that SetUp and Start made on the shared port and device record. The
    // simulator is stopped before its folder is removed.
    void TearDown() override {
        ThePort().Close();
        ThePort().SetClock(SystemClock());
        ThePort().SetPathResolver(nullptr);
        sim.Stop();
        TheDeviceInfo().Reset();
        ClearErrors();
        if (!dir.empty()) fs::remove_all(dir);
    }

    // Must run before any open. The resolver maps every port number to the simulator's terminal,
    // which is how OpenLink(0, …) and ConnectAndIdentify(0, …) reach it.
    void Start(std::vector<std::string> options) {
        ASSERT_TRUE(sim.Start(std::move(options), dir));
        const std::string path = sim.Path();
        ThePort().SetPathResolver([path](int) { return path; });
    }
    std::string WriteFile(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    std::string WriteFile(const std::string& name, const Bytes& bytes) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    Bytes ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static ErrorList Errors() {
        ErrorList out;
        for (const auto& e : PendingErrors()) out.emplace_back(e.function, e.code);
        return out;
    }
    // Formats the first recorded failure as ShowError would, or the empty entry when nothing was
    // recorded. The assertions print it, so a failed step says why.
    static std::string Shown() {
        const auto pending = PendingErrors();
        return FormatError(pending.empty() ? ErrorEntry{} : pending.front(), ErrorSourceText());
    }
public:
    // Public because the FaultCase operations are free lambdas that get the fixture by reference.
    // A part whose data cannot be assigned fails the test through EXPECT_TRUE but is still
    // returned.
    std::unique_ptr<ImagePart> Part(std::uint32_t address, const Bytes& data) {
        auto part = std::make_unique<ImagePart>();
        EXPECT_TRUE(part->Assign(data.data(), data.size()));
        part->SetAddress(address);
        return part;
    }

protected:
    std::string dir;
    SkippingClock clock;
    Panelsim sim;
};

// Cancels once it has been asked `after` times.
class CancelAfter : public SilentProgress {
public:
    explicit CancelAfter(int after) : after_(after) {}
    // asked_ is mutable because the query is const. With after_ at 3, the first three calls return
    // false and the fourth returns true.
    bool IsCancelled() const override { return ++asked_ > after_; }

private:
    int after_;
    mutable int asked_ = 0;
};

// The boot wait runs at 9600 and its link is closed before connecting at 115200.
// ConnectAndIdentify reports success as 1, while OpenLink and CloseLink report it as 0.
TEST_F(PanelsimTest, BootsConnectsAndIdentifiesThePanel) {
    Start({"--boot-delay", "300"});
    ASSERT_EQ(OpenLink(0, 9600), 0);
    CancelAfter never(1000000);
    ASSERT_EQ(WaitForBoot(&never), kBootAnswered);
    ASSERT_EQ(CloseLink(), 0);
    ASSERT_EQ(ConnectAndIdentify(0, 115200), 1) << Shown();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(HardwareType(), 0x40);
    EXPECT_EQ(FlashStart(), kFlash);
    EXPECT_EQ(FlashSize(), kFlashSize);
    EXPECT_EQ(LoaderSize(), 64u * 1024);
    EXPECT_EQ(TheDeviceInfo().sectorCount, 71);
    EXPECT_EQ(ImageAreaStart(), kArea);
    EXPECT_EQ(BootloaderVersion(), 105);
    EXPECT_EQ(BootloaderDate(), 0x15032004u);
    EXPECT_FALSE(ValidDataPresent());
    EXPECT_EQ(PanelTypeName(HardwareType()), "KV40");
    ThePort().Close();
    sim.Stop();
    EXPECT_EQ(sim.ReportNumber("handshakes"), 1);
    EXPECT_EQ(sim.ReportNumber("connections"), 1);
    EXPECT_EQ(sim.ReportNumber("protocol_errors"), 0);
    EXPECT_NE(sim.Report("rates_handshake").find("9600"), std::string::npos) << sim.Report("rates_handshake");
}

// With a panel that never answers, each pass of the boot wait writes 8 bytes. Cancelling on the
// fourth ask leaves three passes: 3 × 8 = 24 bytes.
TEST_F(PanelsimTest, TheHandshakeCanBeCancelledWhileThePanelStaysSilent) {
    Start({"--boot-delay", "never"});
    ASSERT_EQ(OpenLink(0, 9600), 0);
    CancelAfter afterThreePasses(3);
    const std::uint64_t before = ThePort().BytesWritten();
    EXPECT_EQ(WaitForBoot(&afterThreePasses), kBootCancelled);
    EXPECT_EQ(ThePort().BytesWritten() - before, 3u * 8u);
}

// The port is opened directly rather than through the link, so the byte count covers only
// SyncBaudRate's zeros. SyncBaudRate returns 0 on success.
TEST_F(PanelsimTest, SynchronisesAfterExactlyTwelveZeroBytes) {
    Start({"--booted", "--sync-after", "12"});
    ThePort().Configure(0, 57600, kLinkQueueSize);
    ASSERT_EQ(ThePort().Open(), 0);
    const std::uint64_t before = ThePort().BytesWritten();
    EXPECT_EQ(ThePort().SyncBaudRate(), 0);
    EXPECT_EQ(ThePort().BytesWritten() - before, 12u);
}

// ConnectAndIdentify reports failure as 0. The errors are listed innermost first, the message
// shown is the first one's, and the failed connection leaves the port closed.
TEST_F(PanelsimTest, APanelThatNeverSynchronisesFailsTheConnection) {
    Start({"--booted", "--sync-after", "never"});
    clock.SetSleepGrace(5);
    EXPECT_EQ(ConnectAndIdentify(0, 115200), 0);
    EXPECT_EQ(Errors(), (ErrorList{{0x1D, 0x25}, {0x01, 0x5B}}));
    EXPECT_EQ(Shown(), "Fehler bei der Erkennung der Baudrate");
    EXPECT_FALSE(ThePort().IsOpen());
}

// Erases the flash, then downloads header and data as separate parts. The header sits at kArea and
// the data 64 bytes after it.
TEST_F(PanelsimTest, ProgramsTheFlashAndFindsTheImageAfterwards) {
    const std::string dump = dir + "/flash.bin";
    Start({"--booted", "--dump", dump});
    ASSERT_EQ(ConnectAndIdentify(0, 230400), 1) << Shown();
    ASSERT_EQ(EraseFlash(nullptr), 0) << Shown();

    // Data that compresses in parts and not in others, both ways on the line.
    Bytes data = Random(70000, 5);
    // Bytes 20000 to 44999 become a 25000-byte run of zeros inside random data.
    std::fill(data.begin() + 20000, data.begin() + 45000, 0x00);
    auto dataPart = Part(kArea + 64, data);
    // The record carries the data's checksum and 0xFFFFFFFF. PrepareImageHeader then points it at
    // the data at kArea + 64 and returns 1.
    Bytes record = HeaderRecord(0, static_cast<std::uint32_t>(data.size()), dataPart->Checksum(), 0xFFFFFFFF);
    auto header = Part(kArea, record);
    ASSERT_EQ(PrepareImageHeader(*header, kArea + 64, 0), 1);
    ASSERT_EQ(DownloadImage(*header, nullptr), 0) << Shown();
    ASSERT_EQ(DownloadImage(*dataPart, nullptr), 0) << Shown();

    // Reading back through both the compressible and the random stretches must give the data byte
    // for byte.
    Bytes back(data.size());
    ASSERT_EQ(ReadMemory(kArea + 64, static_cast<std::uint32_t>(back.size()), back.data()), 0) << Shown();
    EXPECT_EQ(back, data);
    ASSERT_EQ(ThePort().Close(), 0);

    // A fresh connection must find the image on its own: valid data, the data part's checksum and
    // type 1.
    ASSERT_EQ(ConnectAndIdentify(0, 115200), 1) << Shown();
    EXPECT_TRUE(ValidDataPresent());
    EXPECT_EQ(FirstImageChecksum(), dataPart->Checksum());
    EXPECT_EQ(FirstImageType(), 1u);
    ThePort().Close();

    sim.Stop();
    EXPECT_EQ(sim.ReportNumber("violations"), 0);
    EXPECT_EQ(sim.ReportNumber("erase_repeats"), 0);
    EXPECT_EQ(sim.ReportNumber("loader_violations"), 0);
    EXPECT_EQ(sim.ReportNumber("protocol_errors"), 0);
    EXPECT_GT(sim.ReportNumber("requests_compressed"), 0);
    EXPECT_GT(sim.ReportNumber("replies_compressed"), 0);
    // at = 0xBFC10000 − 0xBFC00000 = 0x10000, the offset of the image area inside the dump.
    const Bytes flash = ReadFile(dump);
    ASSERT_EQ(flash.size(), kFlashSize);
    const std::size_t at = kArea - kFlash;
    // The expected header is the built record with the two fields PrepareImageHeader filled in, at
    // offsets 0x0A and 0x2C.
    Bytes placed = record;
    Put32(placed, 0x0A, kArea + 64);
    Put32(placed, 0x2C, 0);
    EXPECT_EQ(Bytes(flash.begin() + at, flash.begin() + at + 64), placed);
    EXPECT_EQ(Bytes(flash.begin() + at + 64, flash.begin() + at + 64 + data.size()), data);
    // The byte right after the data is still the erased 0xFF, so nothing was written past the
    // image.
    EXPECT_EQ(flash[at + 64 + data.size()], 0xFF);
}

TEST_F(PanelsimTest, ADirectoryChainLongerThanTwoEndsAfterTwoEntries) {
    // Three images linked one behind the other, put into the flash as they are.
    Bytes area;
    // Headers go at kArea, kArea + 0x2000 and kArea + 0x4000. Each points to the next, and the
    // third points to 0. Gaps are padded with 0xFF so every header lands at its offset from kArea
    // in the file.
    std::uint32_t next = kArea;
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t header = next;
        const Bytes data = Random(1000, static_cast<std::uint32_t>(i));
        next = i < 2 ? header + 0x2000 : 0;
        const Bytes record = HeaderRecord(header + 64, 1000, Crc16(data.data(), data.size(), kCrcInit), next);
        area.resize(header - kArea, 0xFF);
        area.insert(area.end(), record.begin(), record.end());
        area.insert(area.end(), data.begin(), data.end());
    }
    const std::string file = WriteFile("area.bin", area);
    char load[64];
    // Builds "0xBFC10000:" followed by the file path, which loads the area at kArea.
    std::snprintf(load, sizeof load, "0x%08X:", kArea);
    Start({"--booted", "--load", load + file});
    ASSERT_EQ(ConnectAndIdentify(0, 115200), 1) << Shown();
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(ValidDataPresent());
    // The second entry's field at 0x0A holds its data address, kArea + 0x2000 + 64, so the chain
    // was followed past the first header.
    EXPECT_EQ(Get32(TheDeviceInfo().directory[1].data() + 0x0A), kArea + 0x2000 + 64);
}

TEST_F(PanelsimTest, ATypeTenPanelGivesItsDateAsText) {
    const std::string config = WriteFile("panel.conf",
                                         "hardware_type = 0x0114\n"
                                         "flash_start = 0x03C00000\n"
                                         "bank0 = 64 x 64\n"
                                         "loader_kb = 64\n"
                                         "version = 0xFFFF\n"
                                         "date = 0xFFFFFFFF\n"
                                         "date_text = 24.12.99\n"
                                         "block_address = 0x03FFFF00\n"
                                         "block_pointer = 0x03FFFF00\n");
    Start({"--booted", "--config", config});
    ASSERT_EQ(ConnectAndIdentify(0, 115200), 1) << Shown();
    EXPECT_EQ(HardwareType(), 0x10);
    EXPECT_EQ(ImageAreaStart(), 0x03C00000u);
    // 0x03C00000 plus 4 MB is 0x04000000, and the 64 KB loader takes the top of it, from
    // 0x03FF0000.
    EXPECT_EQ(LoaderStart(), 0x03FF0000u);
    EXPECT_EQ(BootloaderVersion(), 100);
    // The version and date fields are all ones and come back replaced. The version becomes 100,
    // and the date is read from the text 24.12.99 as 0x24121999, with the year taken as 1999.
    EXPECT_EQ(BootloaderDate(), 0x24121999u);
    ASSERT_EQ(EraseFlash(nullptr), 0) << Shown();
    ThePort().Close();
    sim.Stop();
    // 64 sectors of 64 KB, minus the one the loader occupies, leaves 63 erases.
    EXPECT_EQ(sim.ReportNumber("erases"), 63);
    EXPECT_EQ(sim.ReportNumber("loader_violations"), 0);
}

struct FaultCase {
    const char* fault;
    // The operation after the connection; returns its result.
    std::function<int(PanelsimTest&)> operation;
    ErrorList errors;
    const char* message;
};

// Reads 300 bytes from inside the empty image area, 0x1000 past its start.
int ReadSome(PanelsimTest&) {
    Bytes out(300);
    return ReadMemory(kArea + 0x1000, 300, out.data());
}

TEST_F(PanelsimTest, InjectedFaultsEndTheOperationWithTheirMessage) {
    // The connection to an empty panel makes three read requests; the fourth
    // is the test's own.
    const FaultCase cases[] = {
        {"seq@read:4", ReadSome, {{0x23, 0x22}, {0x1F, 0x52}}, "Protokollfehler"},
        {"error@read:4", ReadSome, {{0x23, 0x29}, {0x1F, 0x52}}, "Zugriff auf eine im Gerät ungültige Adresse"},
        {"crc@read:4", ReadSome, {{0x23, 0x22}, {0x1F, 0x24}}, "Protokollfehler"},
        {"corrupt@read:4", ReadSome, {{0x29, 0x60}, {0x1F, 0x53}},
         "Es ist ein Fehler aufgetreten \nCode: 0x60 Funktion: 0x29 "},
        {"drop@read:4", ReadSome, {{0x19, 0x27}, {0x29, 0x53}, {0x1F, 0x53}},
         "Zeitüberwachungsfehler beim Empfang der Daten"},
        {"short@read:4", ReadSome, {{0x19, 0x27}, {0x29, 0x53}, {0x1F, 0x53}},
         "Zeitüberwachungsfehler beim Empfang der Daten"},
        {"silent@4", ReadSome, {{0x19, 0x27}, {0x29, 0x53}, {0x1F, 0x53}},
         "Zeitüberwachungsfehler beim Empfang der Daten"},
        {"error=0x3F@write:1",
         [](PanelsimTest&) {
             const Bytes b(10, 1);
             return WriteMemory(kArea, 10, b.data());
         },
         {{0x23, 0x3F}, {0x1E, 0x52}}, "Unbekanntes Bediengerät"},
        {"error@erase:1", [](PanelsimTest&) { return EraseRange(kArea, 1, nullptr); },
         {{0x23, 0x29}, {0x20, 0x52}, {0x0D, 0x56}}, "Zugriff auf eine im Gerät ungültige Adresse"},
        {"sum@checksum:1",
         [](PanelsimTest& t) {
             // A 5000-byte random part at kArea. The checksum fault leaves a single record with no
             // outer layers.
             auto part = t.Part(kArea, Random(5000, 9));
             return DownloadImage(*part, nullptr);
         },
         {{0x34, 0x20}}, "Die Checksumme der Daten im Gerät ist falsch"},
    };
    // Each case needs its own simulator with its own fault. SetUp runs only once for the whole
    // loop, so errors and the device record are reset here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ClearErrors();
        TheDeviceInfo().Reset();
        Start({"--booted", "--fault", c.fault});
        ASSERT_EQ(ConnectAndIdentify(0, 115200), 1) << Shown();
        // Every operation must fail with 1, and the simulator must report exactly one injected
        // fault.
        EXPECT_EQ(c.operation(*this), 1);
        EXPECT_EQ(Errors(), c.errors);
        EXPECT_EQ(Shown(), c.message);
        ThePort().Close();
        sim.Stop();
        EXPECT_EQ(sim.ReportNumber("faults_injected"), 1);
    }
}

}  // namespace
}  // namespace tarnwick::testing
