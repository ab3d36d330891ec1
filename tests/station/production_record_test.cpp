// The production record under a disk that fills up, refuses its fsync or was
// left with a cut-off line: every line in the file stays whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "station/production_record.h"
#include "station_fixture.h"

namespace tarnwick::testing {
namespace {

using station::PanelRecord;
using station::ProductionRecord;
using station::RecordFile;
using station::RecordLineKind;

// A real file on a disk with room for budget more bytes (a full disk
// takes part of a write and then refuses); its fsync may fail as well.
class FillingFile final : public RecordFile {
public:
    // Both pointers belong to the test, which changes the budget and the sync flag between
    // Appends; the budget and the flag must outlive this file.
    FillingFile(std::size_t* budget, bool* syncFails) : budget_(budget), syncFails_(syncFails) {}
    int Open(const std::string& path) override { return real_->Open(path); }
    int Size(std::uint64_t& size, bool& regular) override { return real_->Size(size, regular); }
    int ReadByte(std::uint64_t offset, char& byte) override { return real_->ReadByte(offset, byte); }
    // Writes at most the remaining budget and then subtracts what really landed. For example, with
    // a budget of 40 and a 200-byte line, room is 40, the real file writes 40, the budget drops to
    // 0 and ENOSPC comes back with written set to 40, so a partial line is on disk.
    int Append(const char* data, std::size_t size, std::size_t& written) override {
        const std::size_t room = std::min(size, *budget_);
        const int error = real_->Append(data, room, written);
        *budget_ -= written;
        // A real write error is returned unchanged; only a short write with no error is turned
        // into ENOSPC, which is how a full disk behaves.
        if (error != 0) return error;
        return written < size ? ENOSPC : 0;
    }
    // While the flag is set, the real fsync is never called and EIO is reported after the data was
    // already appended.
    int Sync() override { return *syncFails_ ? EIO : real_->Sync(); }
    // Passed straight through, so the record can cut a partial or unsynced line back off the real
    // file.
    int Truncate(std::uint64_t size) override {
        return real_->Truncate(size);
    }
    void Close() override { real_->Close(); }

private:
    // Each FillingFile owns its own POSIX file, and all reads and sizes go to it, so Parsed sees
    // exactly the bytes that reached the disk.
    std::unique_ptr<RecordFile> real_ = station::PosixRecordFile();
    std::size_t* budget_;
    bool* syncFails_;
};

// Fills every field a record line carries with fixed values, with port and device both taken from
// the argument. The result Ok makes the two-argument Append write "ok".
PanelRecord APanel(const std::string& port) {
    PanelRecord panel;
    panel.port = port;
    panel.device = port;
    panel.command = "download";
    panel.panelType = "KV40";
    panel.hardwareType = 0x40;
    panel.bootloaderVersion = 105;
    panel.bootloaderDate = 0x15032004;
    panel.document = "/srv/images/panel.img";
    panel.components = 0x20000001;
    panel.result = station::PanelResult::Ok;
    return panel;
}

class ProductionRecordTest : public ::testing::Test {
protected:
    // Fails the test if a non-empty file does not end in a newline. Parses each line on its own; a
    // torn line is reported and skipped, so the size of the result counts only whole lines.
    std::vector<JsonValue> Parsed() {
        std::vector<JsonValue> values;
        const std::string text = ReadText(path);
        EXPECT_TRUE(text.empty() || text.back() == '\n');
        for (const std::string& line : Lines(text)) {
            auto value = JsonReader::Parse(line);
            EXPECT_TRUE(value.has_value()) << "torn or invalid: " << line;
            if (value) values.push_back(*value);
        }
        return values;
    }

    TempFolder dir;
    std::string path = dir.File("record.jsonl");
    // 1 << 20 is 1048576 bytes, far more than any line here, so writes succeed until a test lowers
    // it.
    std::size_t budget = 1 << 20;
    bool syncFails = false;
};

TEST_F(ProductionRecordTest, AFullDiskLeavesNoTornLineAndTheNextLineIsWhole) {
    ProductionRecord record(std::make_unique<FillingFile>(&budget, &syncFails));
    std::string message;
    ASSERT_TRUE(record.Open(path, message)) << message;
    ASSERT_TRUE(record.Append(APanel("COM1"), RecordLineKind::Begun, message)) << message;
    // The first 40 bytes of the COM2 line fit; the rest is refused, so only the record's own
    // cleanup can leave one whole line behind.
    budget = 40;  // the disk fills in the middle of the next line
    EXPECT_FALSE(record.Append(APanel("COM2"), RecordLineKind::Begun, message));
    EXPECT_NE(message.find("kann nicht geschrieben werden"), std::string::npos) << message;
    EXPECT_EQ(Parsed().size(), 1u);
    budget = 1 << 20;  // space freed
    // The final line must start at the cut-back end of the file and not after the 40 stray bytes.
    // Its result "ok" shows nothing of the failed COM2 line survived.
    ASSERT_TRUE(record.Append(APanel("COM1"), message)) << message;
    const auto lines = Parsed();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["result"].text, "begun");
    EXPECT_EQ(lines[1]["result"].text, "ok");
}

TEST_F(ProductionRecordTest, AFailedFsyncTakesTheLineBack) {
    ProductionRecord record(std::make_unique<FillingFile>(&budget, &syncFails));
    std::string message;
    ASSERT_TRUE(record.Open(path, message)) << message;
    // The write itself succeeds and only the fsync fails. An empty file afterwards means the
    // record truncates the line it had just appended.
    syncFails = true;
    EXPECT_FALSE(record.Append(APanel("COM1"), RecordLineKind::Begun, message));
    EXPECT_NE(message.find(std::strerror(EIO)), std::string::npos) << message;
    EXPECT_EQ(ReadText(path), "");
}

TEST_F(ProductionRecordTest, ACutOffLastLineIsEndedBeforeTheFirstNewLine) {
    // Leaves one whole line and then a fragment with no newline, as a crash mid-write would.
    std::ofstream(path, std::ios::binary) << "{\"attempt\":\"x-1\",\"result\":\"begun\"}\n{\"attempt\":\"x-1\",\"res";
    ProductionRecord record;
    std::string message;
    ASSERT_TRUE(record.Open(path, message)) << message;
    // Before appending, the record must end the fragment with a newline. This gives three lines:
    // the old whole one, the fragment alone, and the new whole one.
    ASSERT_TRUE(record.Append(APanel("COM1"), message)) << message;
    const auto lines = Lines(ReadText(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(JsonReader::Parse(lines[0]).has_value());
    EXPECT_FALSE(JsonReader::Parse(lines[1]).has_value());  // the old fragment, alone on its line
    EXPECT_TRUE(JsonReader::Parse(lines[2]).has_value()) << lines[2];
}

TEST_F(ProductionRecordTest, FieldsAReaderCanUseAsTheyAre) {
    ProductionRecord record;
    std::string message;
    ASSERT_TRUE(record.Open(path, message)) << message;
    // Byte 0xff is not valid UTF-8 in the port; the last port check expects it replaced by U+FFFD
    // in the line.
    PanelRecord panel = APanel("/dev/ttyUSB\xff" "0");
    // One attempt id ties the begun line to the final line; a later NewAttempt call must give a
    // different one.
    panel.attempt = record.NewAttempt();
    ASSERT_TRUE(record.Append(panel, RecordLineKind::Begun, message)) << message;
    panel.result = station::PanelResult::Differs;
    ASSERT_TRUE(record.Append(panel, message)) << message;
    const auto lines = Parsed();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["attempt"].text, lines[1]["attempt"].text);
    EXPECT_EQ(lines[0]["end"].kind, JsonValue::Kind::Null);  // not known when it begins
    EXPECT_EQ(lines[1]["result"].text, "differs");
    // The raw number and the mask must come out in forms a reader can use directly: a date string,
    // a list of component names, and the mask as hex text.
    EXPECT_EQ(lines[1]["bootloader_date"].text, "2004-03-15");
    EXPECT_EQ(lines[1]["components"][0].text, "CE");
    EXPECT_EQ(lines[1]["components_mask"].text, "0x20000001");
    EXPECT_EQ(lines[1]["port"].text, "/dev/ttyUSB\xef\xbf\xbd" "0");  // U+FFFD for the stray byte
    EXPECT_NE(record.NewAttempt(), lines[0]["attempt"].text);
}

}  // namespace
}  // namespace tarnwick::testing
