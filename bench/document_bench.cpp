// Saves and opens one large image document and reports the times and the
// peak resident memory: images of hundreds of megabytes must stream through
// the parts' temporary files instead of passing through memory.
//
//   document_bench [--size-mib=N] [--dir=FOLDER]
//
// Prints one line on stdout: save_s=<s> open_s=<s> peak_rss_mb=<MiB>.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "app/error_state.h"
#include "codec/crc16.h"
#include "document/image_header.h"
#include "document/tarnwick_doc.h"
#include "ports/log.h"
#include "ports/prompter.h"
#include "ports/show_error.h"

namespace {

using namespace tarnwick;

// Swallows every log line and format change, so the only output is the result line on stdout and
// any message on stderr.
class QuietLog : public Log {
public:
    void AppendLog(const std::string&, std::uint32_t, unsigned) override {}
    void SetLogFormat(std::uint32_t, unsigned) override {}
    void ClearLog() override {}
};

// Any message means the run went wrong; it goes to stderr.
class StderrPrompter : public Prompter {
public:
    // Set by any MessageBox call and never cleared; main turns it into a failing status after the
    // documents are gone, even when the round trip itself matched.
    bool anyMessage = false;
    MessageAnswer MessageBox(const std::string& text, MessageIcon, MessageButtons) override {
        anyMessage = true;
        std::fprintf(stderr, "document_bench: message: %s\n", text.c_str());
        return MessageAnswer::Ok;
    }
    // No dialog ever answers: each file request and the font request come back empty.
    std::optional<std::string> OpenFileDialog(const FileDialogRequest&) override { return {}; }
    std::optional<std::string> SaveFileDialog(const FileDialogRequest&) override { return {}; }
    std::optional<FontChoice> ChooseFont(const FontChoice&, int, int) override { return {}; }
};

// ru_maxrss is the process's peak resident size; in KiB it divides by 1024 into MiB, so 524288
// becomes 512.0.
double PeakRssMiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

// Image-like content: stretches of noise (already compressed data) between
// stretches of structured words (code and tables), so the coder does real work
// on both of its paths.
void Fill(std::vector<std::uint8_t>& chunk, std::uint64_t offset, std::uint32_t& seed) {
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        const std::uint64_t pos = offset + i;
        // Bit 16 of the absolute position picks the stretch, so 64 KiB of table and 64 KiB of
        // noise alternate. Because pos counts from the start of the image, the pattern runs on
        // unbroken across the 1 MiB chunks.
        if ((pos >> 16) & 1) {
            // seed is passed by reference and carried from chunk to chunk, so the noise never
            // repeats at a chunk boundary; only the top byte of each step is used.
            seed = seed * 1103515245u + 12345u;
            chunk[i] = static_cast<std::uint8_t>(seed >> 24);
        } else {
            // A table of counting 32-bit words: long runs of equal high bytes.
            const std::uint32_t word = static_cast<std::uint32_t>(pos / 4) & 0xFFFF;
            // Byte pos % 4 of the little-endian word: positions 8 to 11 give 02 00 00 00. The mask
            // keeps the word at 16 bits, so its upper two bytes are always zero.
            chunk[i] = static_cast<std::uint8_t>(word >> (8 * (pos % 4)));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t sizeMiB = 256;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size-mib=", 11) == 0) {
            // A value that is not a number parses as 0, which the range check below rejects.
            sizeMiB = std::strtoull(argv[i] + 11, nullptr, 10);
        } else if (std::strncmp(argv[i], "--dir=", 6) == 0) {
            dir = argv[i] + 6;
        } else {
            std::fprintf(stderr, "usage: document_bench [--size-mib=N] [--dir=FOLDER]\n");
            return 2;
        }
    }
    // The size is later cast to 32 bits for SetSize and DataSize; 3999 MiB is 4,193,255,424 bytes
    // and fits.
    if (sizeMiB == 0 || sizeMiB >= 4000) {
        std::fprintf(stderr, "document_bench: size must be 1 … 3999 MiB\n");
        return 2;
    }
    // Only a folder made here is removed at the end; with --dir, only bench.img is deleted.
    bool ownDir = false;
    if (dir.empty()) {
        // mkdtemp overwrites the XXXXXX in place, so pattern then holds the name of the folder it
        // created.
        std::string pattern = ImagePart::TempFolder() + "/document-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("document_bench: mkdtemp");
            return 1;
        }
        dir = pattern;
        ownDir = true;
    }
    const std::string path = dir + "/bench.img";

    QuietLog log;
    StderrPrompter prompter;
    int status = 0;
    double saveSeconds = 0, openSeconds = 0;
    {
        CTarnwickDoc doc(log, prompter);
        doc.OnNewDocument();
        ImagePart* data = doc.AddPart();
        if (data == nullptr) {
            ShowError(log, prompter);
            return 1;
        }
        // One image of the whole size, streamed into its temporary file.
        const std::uint64_t total = sizeMiB << 20;
        std::vector<std::uint8_t> chunk(1 << 20);
        std::uint32_t seed = 1;
        // The checksum covers exactly the written bytes, chained through 32 steps of 32 KiB per
        // chunk; it is compared with the reloaded part's checksum below.
        std::uint16_t crc = kCrcInit;
        for (std::uint64_t done = 0; done < total; done += chunk.size()) {
            Fill(chunk, done, seed);
            for (std::size_t at = 0; at < chunk.size(); at += 32768)
                crc = Crc16(chunk.data() + at, 32768, crc);
            if (!data->GetFile().Write(chunk.data(), chunk.size())) {
                std::fprintf(stderr, "document_bench: temporary folder is full\n");
                return 1;
            }
        }
        // Id 1 is the one FindPart looks up after the reload.
        data->SetId(0x00000001);
        data->SetSize(static_cast<std::uint32_t>(total));
        data->SetChecksum(crc);

        ImportHeader header;
        header.signature = kImportSignature;
        header.ImageType = 1;
        header.DataSize = static_cast<std::uint32_t>(total);
        header.Attributes = 0x00010001;
        ImagePart* headerPart = doc.AddPart();
        if (headerPart == nullptr ||
            !WriteHeaderRecord(*headerPart, MakeImageHeaderRecord(header, header.DataSize, crc, crc))) {
            std::fprintf(stderr, "document_bench: header part not written\n");
            return 1;
        }
        headerPart->SetId(0x20000000);
        doc.SetModifiedFlag();

        // Only the save is timed; filling and checksumming stay outside the measurement.
        const auto t0 = std::chrono::steady_clock::now();
        if (!doc.OnSaveDocument(path)) status = 1;
        const auto t1 = std::chrono::steady_clock::now();
        saveSeconds = std::chrono::duration<double>(t1 - t0).count();

        CTarnwickDoc loaded(log, prompter);
        const auto t2 = std::chrono::steady_clock::now();
        // When the save failed, the open is skipped and open_s stays close to zero.
        if (status == 0 && !loaded.OnOpenDocument(path)) status = 1;
        const auto t3 = std::chrono::steady_clock::now();
        openSeconds = std::chrono::duration<double>(t3 - t2).count();
        if (status == 0) {
            const ImagePart* back = loaded.FindPart(0x00000001);
            // The round trip counts as whole only when part 1 comes back with the written size and
            // checksum.
            if (back == nullptr || back->Size() != total || back->Checksum() != crc) status = 1;
        }
        // With the error_code overload a missing file does not throw.
        std::error_code ec;
        std::fprintf(stderr, "document_bench: image %llu MiB, document file %.1f MiB\n",
                     static_cast<unsigned long long>(sizeMiB),
                     static_cast<double>(std::filesystem::file_size(path, ec)) / 1048576.0);
    }
    if (prompter.anyMessage) status = 1;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ownDir) std::filesystem::remove_all(dir, ec);

    // The result line is printed even after a failure; only the exit status tells them apart.
    std::printf("save_s=%.2f open_s=%.2f peak_rss_mb=%.1f\n", saveSeconds, openSeconds, PeakRssMiB());
    if (status != 0) std::fprintf(stderr, "document_bench: the document did not come back whole\n");
    return status;
}
