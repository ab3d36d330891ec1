/*
 * Sets up import and export tests around one document, built fresh for each test. SetUp clears
 * pending errors, points TMPDIR at a tmp subfolder of a per-test TempFolder and points the
 * settings at an ini file in that folder. It then creates the document, with the recording log and
 * scripted prompter, calls OnNewDocument and builds the view from it and the status host. TearDown
 * undoes these steps. The helpers write NB0 inputs, read parts, log lines and pending errors back,
 * and work out the block stream and header record the import should produce. FileSizeLimit caps
 * file growth to simulate a full disk.
 */
#pragma once
// A document, its log and prompter, a scripted status dialog and a private
// temporary folder for import and export tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/error_state.h"
#include "app/settings.h"
#include "codec/crc16.h"
#include "codec/lz_codec.h"
#include "document/tarnwick_doc.h"
#include "osimage/ce_image_view.h"
#include "support/fakes.h"
#include "support/nb0_builder.h"
#include "support/status_dialog_fake.h"

namespace tarnwick::testing {

// Files may grow only to the given size while it lives: a full disk, as far
// as the writer can tell.
class FileSizeLimit {
public:
    // Lowers only the soft limit and keeps the hard limit copied from old_. SIGXFSZ is ignored, so
    // a write past the cap fails with an error instead of ending the test process.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the earlier limit and signal handler, so tests that follow can write without the
    // cap.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    sighandler_t oldHandler_;
};


class ImportFixture : public ::testing::Test {
protected:
    // Errors left pending by an earlier test are cleared first, so Errors() sees only this test's
    // errors. TMPDIR is redirected before the document exists, so the temporary files it creates
    // land in tempFiles_. The old TMPDIR value is kept for TearDown.
    void SetUp() override {
        ClearErrors();
        const char* old = ::getenv("TMPDIR");
        hadTmpdir_ = old != nullptr;
        oldTmpdir_ = old ? old : "";
        tempFiles_ = folder.File("tmp");
        std::filesystem::create_directory(tempFiles_);
        ::setenv("TMPDIR", tempFiles_.c_str(), 1);
        SetSettingsFile(folder.File("Tarnwick.ini"));
        doc = std::make_unique<CTarnwickDoc>(log, prompter);
        doc->OnNewDocument();
        view = std::make_unique<CeImageView>(CeImageView{*doc, host, std::nullopt});
    }
    // Undoes SetUp in reverse order: the view is dropped before the document it was built from,
    // then the settings file and TMPDIR are restored, and errors raised during the test are
    // cleared.
    void TearDown() override {
        view.reset();
        doc.reset();
        SetSettingsFile("");
        if (hadTmpdir_) {
            ::setenv("TMPDIR", oldTmpdir_.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        ClearErrors();
    }

    // Builds the NB0 bytes from the given sections, writes them into the test folder under name
    // and returns the full path.
    std::string WriteNb0(const std::string& name, const std::vector<Nb0Section>& sections) {
        const std::string path = folder.File(name);
        WriteBytes(path, BuildNb0(sections));
        return path;
    }

    // The temporary files the run has left: the parts' files while the
    // document holds parts, nothing else.
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> names;
        // Lists only the direct entries of the tmp folder, by file name, in directory order.
        for (const auto& e : std::filesystem::directory_iterator(tempFiles_))
            names.push_back(e.path().filename().string());
        return names;
    }

    // Seeks to 0 first because the part's file position may be anywhere after earlier writes. The
    // read is skipped for a part of size zero, which gives an empty vector.
    static std::vector<std::uint8_t> PartBytes(ImagePart& part) {
        std::vector<std::uint8_t> bytes(part.Size());
        part.GetFile().Seek(0);
        if (!bytes.empty()) part.GetFile().Read(bytes.data(), bytes.size());
        return bytes;
    }

    std::vector<std::uint32_t> PartIds() const {
        std::vector<std::uint32_t> ids;
        for (int i = 0; i < doc->PartCount(); ++i) ids.push_back(doc->PartAt(i)->Id());
        return ids;
    }

    std::vector<std::string> LogTexts() const {
        std::vector<std::string> texts;
        for (const auto& l : log.Lines()) texts.push_back(l.text);
        return texts;
    }

    // Returns the pending errors as (function, code) pairs, so tests can compare them with a plain
    // vector.
    static std::vector<std::pair<std::uint32_t, std::uint32_t>> Errors() {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto& e : PendingErrors()) out.emplace_back(e.function, e.code);
        return out;
    }

    // The block stream the import must store for data: one block per piece.
    static std::vector<std::uint8_t> BlockStream(const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> block(kMaxBlockSize);
        // Each piece of kBlockPiece bytes, where the last piece may be shorter, is encoded with a
        // fresh CodecContext. Only its blockLength bytes are kept, so empty data gives an empty
        // stream.
        for (std::size_t at = 0; at < data.size(); at += kBlockPiece) {
            CodecContext c;
            c.dataLength = static_cast<std::uint32_t>(std::min(kBlockPiece, data.size() - at));
            EncodeBlock(block.data(), data.data() + at, c);
            out.insert(out.end(), block.begin(), block.begin() + c.blockLength);
        }
        return out;
    }

    // The header record the import must make, from the layout alone.
    static std::vector<std::uint8_t> ExpectedRecord(const Nb0Section& s, std::uint32_t sourceSize,
                                                    const std::vector<std::uint8_t>& source,
                                                    const std::vector<std::uint8_t>& stored) {
        // Starts from 0xFF, so the bytes after HardwareType stay as fill. Each field is then
        // written little-endian at its offset in the 64-byte record.
        std::vector<std::uint8_t> r(64, 0xFF);
        auto put16 = [&](std::size_t at, std::uint32_t v) {
            r[at] = static_cast<std::uint8_t>(v);
            r[at + 1] = static_cast<std::uint8_t>(v >> 8);
        };
        PutLe32(r, 0, 0x19101998);
        put16(4, 1);
        PutLe32(r, 6, s.startAddress);
        // StorageAddress is 0 and NextHeaderAddress is all ones, because the import has not placed
        // the record yet.
        PutLe32(r, 10, 0);
        PutLe32(r, 14, sourceSize);
        PutLe32(r, 18, static_cast<std::uint32_t>(stored.size()));
        // Both CRCs are CRC-16 seeded with 0xFFFF, the first over the source bytes and the second
        // over the stored bytes.
        put16(22, Crc16(source.data(), source.size(), 0xFFFF));
        put16(24, Crc16(stored.data(), stored.size(), 0xFFFF));
        // Only the low 16 bits of the major and minor versions and of the hardware type fit in the
        // record.
        put16(26, s.ceMajor & 0xFFFF);
        put16(28, s.ceMinor & 0xFFFF);
        PutLe32(r, 30, s.ceImageVersion);
        PutLe32(r, 34, s.appVersion);
        PutLe32(r, 38, s.auxValue);
        // Attribute bit 31 sets flag bit 0 and attribute bit 2 sets flag bit 1. For example,
        // 0x80010004 gives 3.
        put16(42, ((s.attributes & 0x80000000u) ? 1u : 0u) | ((s.attributes & 4u) ? 2u : 0u));
        PutLe32(r, 44, 0xFFFFFFFF);
        PutLe32(r, 48, s.imageAreaSize);
        PutLe32(r, 52, s.type);
        put16(56, s.hardwareType & 0xFFFF);
        return r;
    }

    TempFolder folder;
    RecordingLog log;
    ScriptedPrompter prompter;
    ScriptedStatusHost host;
    std::unique_ptr<CTarnwickDoc> doc;
    std::unique_ptr<CeImageView> view;

private:
    // The tmp subfolder of folder that TMPDIR points at for the length of each test.
    std::string tempFiles_;
    bool hadTmpdir_ = false;
    std::string oldTmpdir_;
};

}  // namespace tarnwick::testing
