// panelsim: a simulated operator panel whose bootloader answers on a
// pseudo-terminal, for trying the link, the tests, the demo and service
// scripts without a panel.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/config.h"
#include "sim/engine.h"
#include "sim/image_doc.h"
#include "sim/memory.h"
#include "sim/server.h"

namespace {

using namespace panelsim;

// Printed as it stands by -h and --help; its option list and the defaults it names are kept by
// hand, so changing an option or a default below means changing this text too.
const char* const kHelp = R"(Usage: panelsim [OPTION]...
A simulated operator panel: the bootloader side of the serial protocol on a
pseudo-terminal. The first line on standard output is "PTY <slave path>";
open that path as the panel's serial port. panelsim serves the boot handshake,
the baud-rate synchronisation and the request/reply packets (read, write,
sector erase, checksum, error replies; compressed frames both ways) until it
gets SIGINT, SIGTERM or SIGHUP (or --once ends it), then writes its report.

Panel:
  -c, --config FILE      panel description, "key = value" lines (see below);
                         without it the built-in panel is used
      --print-config     print the panel description in effect and exit
      --preload DOC.img  put the images of an image document into the flash:
                         placed parts at their addresses, unplaced ones where a
                         download puts them (header at the image area start,
                         data behind it, header links filled in); repeatable
      --load ADDR:FILE   put the raw bytes of FILE into the flash at ADDR;
                         repeatable, applied in order after the panel is built
      --flash FILE       start from a whole flash image in the format --dump
                         writes (flash start to end; the size must match), so a
                         panel's flash can be carried from one run to the next
      --patch ADDR=HEX   overwrite flash bytes at ADDR with the hexadecimal
                         bytes HEX after all the options above, e.g.
                         --patch 0xBFC40010=00; repeatable, applied in order
      --xor ADDR=HEX     XOR the hexadecimal bytes HEX into the flash at ADDR,
                         with the patches and in the same order, e.g.
                         --xor 0xBFC10140=110801 (a change that keeps every
                         CRC-16 the panel computes over it)

Line behaviour:
      --boot-delay MS|never
                         the bootloader answers the boot handshake only MS
                         milliseconds after the PC's first handshake byte
                         (default 0); "never": it never answers
      --booted           the handshake is optional: the panel already waits
                         for the rate synchronisation
      --boot-answer HEX  bytes of the handshake answer (default AAFFAAFFAAFF)
      --sync-after N|never
                         answer the synchronisation after every N bytes 0x00
                         (default 4, one attempt of the PC; use multiples of 4);
                         "never": no answer
      --sync-answer HEX  the synchronisation answer (default AA); any other
                         answer keeps the panel waiting for the synchronisation
      --compress auto|never|always
                         compress replies when that is shorter (auto, default),
                         never, or always (even when the block is stored)
      --erase-time MS    a sector erase takes MS milliseconds before its reply
                         (default 0)
      --frame-timeout MS drop a frame left unfinished for MS milliseconds
                         (default 2000)
      --throttle         pace both directions at the bit rate the PC set on the
                         terminal, 10 bits per byte, so transfers take as long
                         as on a real line
      --latency MS       hold every answer back MS milliseconds before its
                         first byte, as a USB adapter's latency timer does
                         (default 0)
      --noise BER        flip bits at random in both directions, each bit with
                         the probability BER (e.g. 1e-6; default 0: no noise)
      --seed N           the seed of the noise, so that a run can be repeated;
                         without it a seed is chosen at random (the report
                         gives it as noise_seed)

Faults (repeatable, several may hit the same request):
      --fault KIND[=ARG]@[CMD:]N
                         at the Nth request (counted from 1 over all requests
                         since start), or the Nth request of command CMD (read,
                         write, erase, checksum):
                           drop        do the request, send no reply
                           corrupt     flip a bit in the middle of the reply frame
                           seq         reply with the request's own sequence number
                           error[=C]   refuse with an error reply, code C (default 0x29)
                           crc         reply with a wrong packet checksum
                           sum         checksum request: answer a wrong checksum
                           short       send only the first half of the reply frame
                           delay=MS    hold the reply back MS milliseconds
                           silent      answer nothing from this request on
                           vanish      carry the request out, then close the
                                       pseudo-terminal instead of replying (an
                                       adapter pulled out); panelsim ends and
                                       writes its report and dump

Ending and results:
      --once             end when the PC closes the port after it has used the
                         packet protocol, or when it has closed the port and not
                         reopened it within the grace time
      --once-grace MS    (default 2000)
      --report FILE      write the report to FILE instead of standard error
      --dump FILE        write the flash contents (flash start to end) to FILE
      --trace FILE       one line per event (handshake, connection, request)
  -v, --verbose          log events on standard error
  -h, --help             this text

Panel description file (hexadecimal with 0x, "#" starts a comment):
  name = text            hardware_type = 0x0040 (raw block field)
  flash_start = 0xBFC00000 (multiple of 0x10000)
  bank0 = 8 x 8 ... bank3 = COUNT x KB (sectors and sector size per bank)
  loader_kb = 64         version = 105 (0xFFFF: not given)
  date = 0x15032004 (0xFFFFFFFF: not given)   date_text = 15.03.04 (at 0x03FFFFF8)
  block_address = 0xBFC0FF80                  block_pointer = (value at 0x03FFFFEC)
  bank_count, flash_size_kb, start_marker, end_marker: override what the block
  reports (for broken panels); block_fill = 0xFF; protect_loader = yes|no

Report: "key=value" lines (counters in decimal, rates as comma lists).
Exit status: 0 after a normal end (a vanish fault's too), 1 when the panel
cannot be set up, 2 for bad usage.
)";

// Spaces, commas and colons are skipped wherever they stand, so digits pair up across them:
// "AA:FF, 0 1" gives the bytes AA FF 01. Any other non-hex character, no digits at all, or an odd
// digit count fails.
bool ParseHex(const std::string& text, std::vector<std::uint8_t>& bytes) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    if (digits.empty() || digits.size() % 2 != 0) return false;
    // Cleared only after the text has passed every check, so a failed parse leaves the caller's
    // vector, such as a default answer, as it was.
    bytes.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

// Milliseconds in, microseconds out; "never" becomes kNever only where the caller allows it.
bool ParseMs(const std::string& text, std::int64_t& us, bool allowNever) {
    if (allowNever && text == "never") {
        us = kNever;
        return true;
    }
    std::uint64_t v = 0;
    // The one-day cap keeps the product far inside int64: 86,400,000 ms is 86,400,000,000 us.
    // Example: "500" gives 500,000.
    if (!ParseNumber(text, v) || v > 86'400'000) return false;
    us = static_cast<std::int64_t>(v) * 1000;
    return true;
}

// A probability written as a decimal or with an exponent ("0.001", "1e-6").
bool ParseRate(const std::string& text, double& rate) {
    // errno is cleared first so that an ERANGE seen below comes from this strtod call.
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // Without the empty check, strtod would convert nothing, leave end on the terminator and
    // return 0, which would pass. The negated range test also rejects NaN, since every comparison
    // with NaN is false.
    if (text.empty() || errno != 0 || *end != '\0' || !(v >= 0 && v <= 0.5)) return false;
    rate = v;
    return true;
}

// Returns 2, the bad-usage exit status, so each option error in main is a single return
// Usage(...).
int Usage(const std::string& message) {
    std::fprintf(stderr, "panelsim: %s\nTry 'panelsim --help'.\n", message.c_str());
    return 2;
}

// Reads the whole file as raw bytes; false only when it cannot be opened, and an empty file gives
// true with an empty vector.
bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Factory contents written past the NOR rules; false (with a message) when
// they do not fit the flash.
bool StoreOrComplain(const char* option, std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                     Memory& memory) {
    // The option name goes into the message so the user sees which argument held the range that
    // Store refused.
    if (memory.Store(address, bytes.data(), bytes.size())) return true;
    std::fprintf(stderr, "panelsim: %s: %zu bytes at 0x%08X do not fit the flash\n", option, bytes.size(),
                 static_cast<unsigned>(address));
    return false;
}

}  // namespace

// Parses every option first, then checks the panel description, builds the flash, applies loads in
// command-line order and patches after them, opens the trace, runs the server until it ends and
// writes the report and dump. Status 2 means an option error, 1 a setup or output failure.
int main(int argc, char** argv) {
    // Long-only options start at 1000 so their codes can never equal a short option character or
    // the ':' and '?' that getopt_long returns on errors.
    enum {
        kPrintConfig = 1000, kPreload, kLoad, kFlash, kPatch, kBootDelay, kBooted, kBootAnswer, kSyncAfter, kSyncAnswer,
        kCompress, kEraseTime, kFrameTimeout, kThrottle, kLatency, kNoise, kSeed, kFault, kOnce, kOnceGrace, kReport, kDump, kTrace, kXor,
    };
    static const option longOptions[] = {
        {"config", required_argument, nullptr, 'c'},
        {"print-config", no_argument, nullptr, kPrintConfig},
        {"preload", required_argument, nullptr, kPreload},
        {"load", required_argument, nullptr, kLoad},
        {"flash", required_argument, nullptr, kFlash},
        {"patch", required_argument, nullptr, kPatch},
        {"xor", required_argument, nullptr, kXor},
        {"boot-delay", required_argument, nullptr, kBootDelay},
        {"booted", no_argument, nullptr, kBooted},
        {"boot-answer", required_argument, nullptr, kBootAnswer},
        {"sync-after", required_argument, nullptr, kSyncAfter},
        {"sync-answer", required_argument, nullptr, kSyncAnswer},
        {"compress", required_argument, nullptr, kCompress},
        {"erase-time", required_argument, nullptr, kEraseTime},
        {"frame-timeout", required_argument, nullptr, kFrameTimeout},
        {"throttle", no_argument, nullptr, kThrottle},
        {"latency", required_argument, nullptr, kLatency},
        {"noise", required_argument, nullptr, kNoise},
        {"seed", required_argument, nullptr, kSeed},
        {"fault", required_argument, nullptr, kFault},
        {"once", no_argument, nullptr, kOnce},
        {"once-grace", required_argument, nullptr, kOnceGrace},
        {"report", required_argument, nullptr, kReport},
        {"dump", required_argument, nullptr, kDump},
        {"trace", required_argument, nullptr, kTrace},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };

    PanelConfig config;
    EngineOptions engineOptions;
    ServerOptions serverOptions;
    bool printConfig = false;
    // One list for all three kinds so they apply in the order given: with "--load A:x --flash f",
    // the whole image of f replaces what x put at A.
    std::vector<std::pair<int, std::string>> loads;   // kPreload, kLoad or kFlash, in order
    // Collected here but applied only after every load, whatever their place on the command line.
    struct Patch {
        std::uint32_t address;
        std::vector<std::uint8_t> bytes;
        bool xorIn;  // XOR the bytes in instead of storing them
    };
    std::vector<Patch> patches;
    std::string reportPath, dumpPath, tracePath, error;
    // Empty means no --seed: a random seed is drawn later, and only when noise is on.
    std::optional<std::uint64_t> seed;

    // opterr = 0 keeps getopt_long silent, and the leading ':' in the option string makes a
    // missing value return ':' rather than '?', so the two cases below can give their own
    // messages.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":c:vh", longOptions, nullptr)) != -1) {
        const std::string arg = optarg ? optarg : "";
        std::uint64_t n = 0;
        switch (c) {
        case 'c':
            // Read at once, so a bad file ends the run with status 2 before later options are
            // looked at.
            if (!LoadConfigFile(arg, config, error)) return Usage(error);
            break;
        case kPrintConfig: printConfig = true; break;
        case kPreload:
        case kLoad:
        // Only recorded: the files are read after the configuration is final and the memory is
        // built from it.
        case kFlash: loads.emplace_back(c, arg); break;
        case kPatch:
        case kXor: {
            // Example: "0xBFC40010=00" splits at the first '=' into the address 0xBFC40010 and the
            // single byte 00; an address above 32 bits is refused because Patch holds a uint32.
            const auto eq = arg.find('=');
            std::uint64_t address = 0;
            std::vector<std::uint8_t> bytes;
            if (eq == std::string::npos || !ParseNumber(arg.substr(0, eq), address) || address > 0xFFFFFFFFull ||
                !ParseHex(arg.substr(eq + 1), bytes))
                return Usage(c == kXor ? "--xor needs ADDR=HEXBYTES" : "--patch needs ADDR=HEXBYTES");
            patches.push_back({static_cast<std::uint32_t>(address), std::move(bytes), c == kXor});
            break;
        }
        case kBootDelay:
            if (!ParseMs(arg, engineOptions.bootDelayUs, true)) return Usage("--boot-delay needs MS or never");
            break;
        case kBooted: engineOptions.booted = true; break;
        case kBootAnswer:
            if (!ParseHex(arg, engineOptions.bootAnswer)) return Usage("--boot-answer needs hexadecimal bytes");
            break;
        case kSyncAfter:
            // An explicit 0 is refused so that 0 keeps the engine's meaning of never answering;
            // the cap of 1,000,000 also keeps the value inside uint32.
            if (arg == "never") engineOptions.syncAfter = 0;
            else if (!ParseNumber(arg, n) || n == 0 || n > 1'000'000) return Usage("--sync-after needs N or never");
            else engineOptions.syncAfter = static_cast<std::uint32_t>(n);
            break;
        case kSyncAnswer:
            if (!ParseHex(arg, engineOptions.syncAnswer)) return Usage("--sync-answer needs hexadecimal bytes");
            break;
        case kCompress:
            if (arg == "auto") engineOptions.compression = Compression::Auto;
            else if (arg == "never") engineOptions.compression = Compression::Never;
            else if (arg == "always") engineOptions.compression = Compression::Always;
            else return Usage("--compress needs auto, never or always");
            break;
        case kEraseTime:
            // No "never" here or for the other MS options below: only --boot-delay takes it.
            if (!ParseMs(arg, engineOptions.eraseTimeUs, false)) return Usage("--erase-time needs MS");
            break;
        case kFrameTimeout:
            if (!ParseMs(arg, engineOptions.frameTimeoutUs, false)) return Usage("--frame-timeout needs MS");
            break;
        case kThrottle: serverOptions.throttle = true; break;
        case kLatency:
            if (!ParseMs(arg, engineOptions.replyLatencyUs, false)) return Usage("--latency needs MS");
            break;
        case kNoise:
            // 0 means no noise: no seed is chosen then (see below).
            if (!ParseRate(arg, serverOptions.noiseBitErrorRate))
                return Usage("--noise needs a bit-error rate from 0 to 0.5, e.g. 1e-6");
            break;
        case kSeed:
            // Stored even without --noise, where it has no effect, since a seed is only used when
            // the rate is above 0.
            if (!ParseNumber(arg, n)) return Usage("--seed needs a number");
            seed = n;
            break;
        case kFault: {
            Fault f;
            // ParseFault fills error with its own message; faults keep their command-line order.
            if (!ParseFault(arg, f, error)) return Usage(error);
            engineOptions.faults.push_back(f);
            break;
        }
        case kOnce: serverOptions.once = true; break;
        case kOnceGrace:
            if (!ParseMs(arg, serverOptions.onceGraceUs, false)) return Usage("--once-grace needs MS");
            break;
        case kReport: reportPath = arg; break;
        case kDump: dumpPath = arg; break;
        case kTrace: tracePath = arg; break;
        case 'v': serverOptions.verbose = true; break;
        // Exits 0 at once: options before it have been checked, those after it are not.
        case 'h': std::fputs(kHelp, stdout); return 0;
        case ':': return Usage(std::string("option '") + argv[optind - 1] + "' needs a value");
        default: return Usage(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    // Non-option words are not accepted; the panel is described by options and files only.
    if (optind < argc) return Usage(std::string("unexpected argument '") + argv[optind] + "'");

    // Checked once, after every option, so both --print-config and the run see the final
    // description; a bad one is a setup failure, status 1.
    if (!ValidateConfig(config, error)) {
        std::fprintf(stderr, "panelsim: %s: %s\n", config.name.c_str(), error.c_str());
        return 1;
    }
    // Leaves before any memory is built, so files named by --load, --flash and --preload are never
    // read.
    if (printConfig) {
        std::fputs(FormatConfig(config).c_str(), stdout);
        return 0;
    }

    // Built from the validated configuration; every load and patch below writes into it before the
    // engine sees it.
    Memory memory(config);
    for (const auto& [kind, arg] : loads) {
        std::vector<std::string> log;
        if (kind == kPreload) {
            ImageDocument doc;
            if (!ReadImageDocument(arg, doc, error) || !PreloadDocument(doc, memory, log, error)) {
                std::fprintf(stderr, "panelsim: --preload: %s\n", error.c_str());
                return 1;
            }
        } else if (kind == kFlash) {
            std::vector<std::uint8_t> bytes;
            if (!ReadFile(arg, bytes)) {
                std::fprintf(stderr, "panelsim: --flash: cannot read %s\n", arg.c_str());
                return 1;
            }
            // The size must match exactly: a shorter or longer image is refused rather than padded
            // or cut.
            if (bytes.size() != memory.Flash().size()) {
                std::fprintf(stderr, "panelsim: --flash: %s has %zu bytes, the flash of %s has %zu\n", arg.c_str(),
                             bytes.size(), config.name.c_str(), memory.Flash().size());
                return 1;
            }
            memory.Store(memory.FlashStart(), bytes.data(), bytes.size());
            log.push_back("flash image " + arg);
        } else {
            // The first ':' splits, so the path may hold colons itself: "0xBFC20000:img/a:b.bin"
            // gives the file img/a:b.bin.
            const auto colon = arg.find(':');
            std::uint64_t address = 0;
            std::vector<std::uint8_t> bytes;
            if (colon == std::string::npos || !ParseNumber(arg.substr(0, colon), address) || address > 0xFFFFFFFFull)
                return Usage("--load needs ADDR:FILE");
            if (!ReadFile(arg.substr(colon + 1), bytes)) {
                std::fprintf(stderr, "panelsim: --load: cannot read %s\n", arg.substr(colon + 1).c_str());
                return 1;
            }
            if (!StoreOrComplain("--load", static_cast<std::uint32_t>(address), bytes, memory)) return 1;
            log.push_back("load " + std::to_string(bytes.size()) + " bytes at " + arg.substr(0, colon));
        }
        if (serverOptions.verbose)
            for (const std::string& line : log) std::fprintf(stderr, "panelsim: %s\n", line.c_str());
    }

    // Patches and XORs run in the order given, interleaved, after every load; a later one sees the
    // bytes an earlier one left.
    for (Patch& patch : patches) {
        if (patch.xorIn) {
            // For --xor the current flash bytes are read and folded into the patch bytes, which
            // are then stored like a patch. Example: flash 5A with --xor ADDR=0F stores 55.
            std::vector<std::uint8_t> held(patch.bytes.size());
            if (!memory.Read(patch.address, static_cast<std::uint32_t>(held.size()), held.data())) {
                std::fprintf(stderr, "panelsim: --xor: %zu bytes at 0x%08X do not fit the flash\n",
                             held.size(), static_cast<unsigned>(patch.address));
                return 1;
            }
            for (std::size_t i = 0; i < held.size(); ++i) patch.bytes[i] ^= held[i];
        }
        if (!StoreOrComplain(patch.xorIn ? "--xor" : "--patch", patch.address, patch.bytes, memory)) return 1;
    }

    // The file stream is owned by main until it returns, as the engine is given only the raw
    // pointer and Finish runs after Run.
    std::unique_ptr<std::ofstream> traceFile;
    std::ostream* trace = nullptr;
    // --trace wins over --verbose; verbose alone traces to standard error.
    if (!tracePath.empty()) {
        traceFile = std::make_unique<std::ofstream>(tracePath, std::ios::trunc);
        if (!*traceFile) {
            std::fprintf(stderr, "panelsim: cannot create %s\n", tracePath.c_str());
            return 1;
        }
        trace = traceFile.get();
    } else if (serverOptions.verbose) {
        trace = &std::cerr;
    }

    Stats stats;
    // A seed is fixed only when there is noise: the one given, else one from std::random_device.
    // It goes into the stats so the report names it and the run can be repeated with --seed.
    if (serverOptions.noiseBitErrorRate > 0) {
        serverOptions.noiseSeed = seed ? *seed : std::random_device{}();
        stats.noiseSeed = serverOptions.noiseSeed;
    }
    // Read just before the engine exists, so trace times count from here.
    engineOptions.originUs = MonotonicUs();
    // The engine keeps references to memory and stats (see its members), so these locals must
    // outlive it; the server is built on the engine, so the engine comes first.
    Engine engine(memory, engineOptions, stats, trace);
    PtyServer server(engine, stats, serverOptions);
    if (!server.Open(error)) {
        std::fprintf(stderr, "panelsim: %s\n", error.c_str());
        return 1;
    }
    // Flushed at once: when standard output is a pipe it is fully buffered, and a script waiting
    // for this line to find the port would otherwise wait.
    std::printf("PTY %s\n", server.SlavePath().c_str());
    std::fflush(stdout);

    const std::string reason = server.Run();
    // Called after Run and before the report, so whatever Finish adds to the stats appears in it.
    engine.Finish(MonotonicUs());
    if (serverOptions.verbose) std::fprintf(stderr, "panelsim: ending: %s\n", reason.c_str());

    // Report and dump are both attempted; a failure in either turns the status to 1 without
    // stopping the other.
    int status = 0;
    const std::string report = FormatReport(stats);
    if (reportPath.empty()) {
        // Without --report the report goes to standard error, keeping standard output for the PTY
        // line.
        std::fputs(report.c_str(), stderr);
    } else {
        std::ofstream out(reportPath, std::ios::trunc);
        out << report;
        // A file that could not be opened leaves the stream failed, so this one check covers both
        // opening and writing.
        if (!out.flush()) {
            std::fprintf(stderr, "panelsim: cannot write the report to %s\n", reportPath.c_str());
            status = 1;
        }
    }
    if (!dumpPath.empty()) {
        // The raw flash from start to end, the same layout --flash reads back, so a dump can seed
        // the next run.
        std::ofstream out(dumpPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(memory.Flash().data()),
                  static_cast<std::streamsize>(memory.Flash().size()));
        if (!out.flush()) {
            std::fprintf(stderr, "panelsim: cannot write the flash dump to %s\n", dumpPath.c_str());
            status = 1;
        }
    }
    return status;
}
