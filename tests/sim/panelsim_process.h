/*
 * Starts the panelsim program as a child process, with its report, trace and dump files in a fresh
 * temporary directory. It takes the pseudo-terminal path from the child's first stdout line and
 * then plays the PC on that terminal. Request packets are built with little-endian helpers and a
 * bitwise CRC, and can be wrapped into compressed frames with the codec. Replies are read by their
 * length word and decoded into Reply. Connect (or OpenPort) must precede any exchange. Stop or the
 * destructor ends the child, and the destructor deletes the files named through the path helpers
 * along with the directory.
 */
#pragma once
// Runs panelsim as the real program and talks to it over its pseudo-terminal
// the way a PC does: raw mode, a bit rate set on the terminal, bytes in and
// out. Waits are bounded by a deadline that only a failing test reaches.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/lz_codec.h"

// Declared so that posix_spawn can hand the test's own environment to the child.
extern char** environ;

namespace panelsim::testing {

using Bytes = std::vector<std::uint8_t>;

// CRC-16 of the packets, computed bit by bit here so that the test does not
// lean on the table the codec uses.
inline std::uint16_t BitCrc(const std::uint8_t* p, std::size_t n, std::uint16_t crc = 0xFFFF) {
    // Each byte is XOR-ed into the low byte of the register, then shifted right eight times,
    // XOR-ing 0x8408 whenever the bit shifted out was 1. The crc parameter lets a caller continue
    // one CRC across several chunks, as MakeDocument does.
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc;
}
inline std::uint16_t BitCrc(const Bytes& b) { return BitCrc(b.data(), b.size()); }

// Reads two bytes, low byte first, so p must have two readable bytes.
inline std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(Le16(p)) | (static_cast<std::uint32_t>(Le16(p + 2)) << 16);
}
// Only the low 16 bits of v are kept, which is why Add32 splits v into two halves.
inline void Add16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Add32(Bytes& b, std::uint32_t v) {
    Add16(b, v & 0xFFFF);
    Add16(b, v >> 16);
}

// A request packet as the PC builds it.
inline Bytes Request(std::uint8_t cmd, std::uint32_t address, std::uint32_t length, std::uint16_t seq,
                     const Bytes& payload = {}) {
    Bytes p;
    // The length word counts the whole packet: 14 header bytes, the payload and the 2-byte CRC. A
    // 300-byte write is therefore 316, and a request without payload is 16.
    Add16(p, static_cast<std::uint32_t>(payload.size() + 16));
    p.push_back(cmd);
    p.push_back(0);
    Add32(p, address);
    Add32(p, length);
    Add16(p, seq);
    p.insert(p.end(), payload.begin(), payload.end());
    // The CRC covers every byte before it, the length word included, and is appended low byte
    // first.
    Add16(p, BitCrc(p));
    return p;
}

// The same packet as one compressed wire frame (bit 15 of the first word set).
inline Bytes CompressedFrame(const Bytes& packet) {
    // The buffer leaves room for the packet plus the codec's block header; ctx.blockLength then
    // says how much of it the encoder filled.
    Bytes block(packet.size() + tarnwick::kBlockHeaderSize);
    tarnwick::CodecContext ctx;
    ctx.dataLength = static_cast<std::uint32_t>(packet.size());
    tarnwick::EncodeBlock(block.data(), packet.data(), ctx);
    Bytes frame;
    // The first word counts itself plus the encoded block, and bit 15 marks compression.
    // ReceiveReply masks the same bit off with 0x7FFF, so a frame has to stay below 32768 bytes.
    Add16(frame, (ctx.blockLength + 2) | 0x8000);
    frame.insert(frame.end(), block.begin(), block.begin() + ctx.blockLength);
    return frame;
}

// wire holds the frame exactly as it came off the line, and packet holds the same bytes, or the
// decoded ones when the frame was compressed. The accessors read fixed offsets of packet without
// checking its size, so callers check the size first, as ExpectReplyTo does with its 16-byte
// minimum.
struct Reply {
    Bytes wire;
    Bytes packet;          // decoded when the frame was compressed
    bool compressed = false;
    std::uint16_t total() const { return Le16(packet.data()); }
    std::uint8_t command() const { return packet[2]; }
    std::uint8_t status() const { return packet[3]; }
    std::uint32_t address() const { return Le32(packet.data() + 4); }
    std::uint32_t length() const { return Le32(packet.data() + 8); }
    std::uint16_t seq() const { return Le16(packet.data() + 12); }
    const std::uint8_t* payload() const { return packet.data() + 14; }
    // Recomputes the CRC over everything but the last two bytes and compares it with those bytes
    // read little-endian. An empty packet from a failed decode gives false.
    bool crcOk() const {
        return packet.size() >= 16 && BitCrc(packet.data(), packet.size() - 2) == Le16(packet.data() + packet.size() - 2);
    }
};

class PanelsimProcess {
public:
    explicit PanelsimProcess(std::vector<std::string> args) {
        // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array rather
        // than a literal.
        char dirTemplate[] = "/tmp/panelsim-test-XXXXXX";
        if (!::mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp");
        dir_ = dirTemplate;
        // PANELSIM_PATH comes from the build. The output options come first, so the report, trace
        // and dump always land in the temporary directory; a test that passes its own --report,
        // --trace or --dump adds a second copy after them.
        std::vector<std::string> argv = {PANELSIM_PATH, "--report", ReportPath(), "--trace", TracePath(),
                                         "--dump", DumpPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout becomes the pipe's write end, and the read end is closed in the
        // child. Together with the parent closing the write end below, this lets the read loop see
        // end-of-file if the child exits before printing a newline.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> raw;
        // raw points into the strings of argv, which is non-const so that data() yields char* and
        // which outlives the posix_spawn call.
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        if (::posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0)
            throw std::runtime_error("cannot start panelsim");
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Reads one byte at a time up to the first newline, so nothing after that line is taken
        // from the pipe. A child that exits early ends the loop at end-of-file.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        firstLine_ = line;
        // path_ stays empty unless the line starts with "PTY ", and OpenPort then fails with an
        // exception.
        if (line.rfind("PTY ", 0) == 0) path_ = line.substr(4);
    }

    ~PanelsimProcess() {
        // SIGKILL followed by waitpid reaps the child. pid_ is already -1 after Stop or a
        // successful WaitForExit, so a finished child is not signalled again.
        ClosePort();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const std::string& f : {ReportPath(), TracePath(), DumpPath()}) std::remove(f.c_str());
        for (const std::string& f : extraFiles_) std::remove(f.c_str());
        ::rmdir(dir_.c_str());
    }

    const std::string& FirstLine() const { return firstLine_; }
    const std::string& Path() const { return path_; }
    std::string ReportPath() const { return dir_ + "/report"; }
    std::string TracePath() const { return dir_ + "/trace"; }
    std::string DumpPath() const { return dir_ + "/dump"; }
    // Creates no file itself; it only records the path so the destructor removes the file before
    // rmdir, which needs the directory to be empty.
    std::string FileInDir(const std::string& name) {
        extraFiles_.push_back(dir_ + "/" + name);
        return extraFiles_.back();
    }

    void OpenPort(speed_t speed = B9600) {
        ClosePort();
        // O_NONBLOCK makes reads and writes return at once, and Send and Receive poll around that.
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal.
        fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) throw std::runtime_error("cannot open " + path_);
        // cfmakeraw turns off echo, line editing and byte translation so binary frames pass
        // unchanged. The speed set here is the rate panelsim sees and reports under the rates_*
        // keys. tcflush discards anything left over from an earlier session on the port.
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, speed);
        ::tcsetattr(fd_, TCSANOW, &t);
        ::tcflush(fd_, TCIOFLUSH);
    }
    // Changes only the speed and keeps raw mode; it needs an open port.
    void SetSpeed(speed_t speed) {
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfsetspeed(&t, speed);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    void ClosePort() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void Send(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // After a short or failed write, the loop waits up to 100 ms for the port to be
            // writable and tries again. It has no overall deadline.
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }

    // Up to count bytes; fewer only when the deadline passed.
    Bytes Receive(std::size_t count, int deadlineMs = 5000) {
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            std::uint8_t buf[8192];
            // Each read is capped at the bytes still missing, so the start of a following frame
            // stays in the terminal for the next call. The poll timeout is the time left, so a
            // silent line returns after the deadline.
            const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - out.size()));
            if (n > 0) out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    // True when the panel's side of the line has gone (a hang-up on our port).
    bool HungUp(int deadlineMs = 5000) {
        pollfd p{fd_, POLLIN, 0};
        // Only a poll that fires within the deadline with POLLHUP set counts. Data waiting without
        // a hang-up gives false.
        return ::poll(&p, 1, deadlineMs) == 1 && (p.revents & POLLHUP) != 0;
    }

    Reply ReceiveReply() {
        Reply r;
        // The 2-byte word comes first. Its low 15 bits count the whole frame including the word,
        // so 0x0014 means 18 more bytes, and 0x801E means a compressed frame with 28 more.
        r.wire = Receive(2);
        if (r.wire.size() < 2) return r;
        const std::uint16_t word = Le16(r.wire.data());
        const Bytes rest = Receive((word & 0x7FFF) - 2u);
        r.wire.insert(r.wire.end(), rest.begin(), rest.end());
        r.compressed = (word & 0x8000) != 0;
        if (!r.compressed) {
            r.packet = r.wire;
        } else {
            // 4112 is the largest packet, 16 bytes plus a 4096-byte payload. If the decode fails,
            // packet is left empty, so crcOk is false and the other accessors must not be called.
            r.packet.resize(4112);
            tarnwick::CodecContext ctx;
            tarnwick::DecodeBlock(r.packet.data(), r.packet.size(), r.wire.data() + 2, r.wire.size() - 2, ctx);
            r.packet.resize(ctx.status == tarnwick::kCodecOk ? ctx.dataLength : 0);
        }
        return r;
    }

    Reply Exchange(const Bytes& frame) {
        Send(frame);
        return ReceiveReply();
    }

    // The boot handshake and the synchronisation at rate, as a PC runs them.
    void Connect(speed_t rate = B115200) {
        // The handshake runs at 9600 whatever rate is asked for, and the port is closed and
        // reopened before the sync at the chosen rate.
        OpenPort(B9600);
        // The first two bytes of a handshake pass; a panel already in the
        // packet protocol takes them as a reboot.
        Send({0xAA, 0xFF});
        if (Receive(6) != Bytes{0xAA, 0xFF, 0xAA, 0xFF, 0xAA, 0xFF}) throw std::runtime_error("no handshake");
        ClosePort();
        OpenPort(rate);
        // Four zero bytes at the new rate ask for synchronisation, and a single 0xAA confirms it.
        Send({0, 0, 0, 0});
        if (Receive(1) != Bytes{0xAA}) throw std::runtime_error("no synchronisation");
    }

    std::string Trace() const {
        // Rereads the whole trace file on each call, so WaitForTrace always sees everything
        // written up to that moment.
        std::ifstream in(TracePath());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool WaitForTrace(const std::string& text, int deadlineMs = 5000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        // Polls the trace every 5 ms, which lets a test wait for panelsim to act on input that
        // gets no reply on the line.
        while (std::chrono::steady_clock::now() < end) {
            if (Trace().find(text) != std::string::npos) return true;
            ::poll(nullptr, 0, 5);
        }
        return false;
    }

    // Ends panelsim with SIGTERM (unless it has ended by itself) and returns its report.
    std::map<std::string, std::string> Stop() {
        // The port is closed before SIGTERM, and the report is read only after waitpid, so it is
        // the one the child wrote as it ended. After WaitForExit, pid_ is -1 and only the report
        // is read.
        ClosePort();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &exitStatus_, 0);
            pid_ = -1;
        }
        return Report();
    }
    // Waits for panelsim to end by itself; false when it is still running at the deadline.
    bool WaitForExit(int deadlineMs = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        while (std::chrono::steady_clock::now() < end) {
            // WNOHANG checks without blocking. A match stores the status and clears pid_, so Stop
            // and the destructor send no signal afterwards.
            if (::waitpid(pid_, &exitStatus_, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            ::poll(nullptr, 0, 5);
        }
        return false;
    }
    // The raw waitpid status, to be read with WEXITSTATUS; it stays -1 until some wait succeeds.
    int ExitStatus() const { return exitStatus_; }

    std::map<std::string, std::string> Report() const {
        std::map<std::string, std::string> values;
        std::ifstream in(ReportPath());
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            // Blank lines, lines starting with '#' and lines without '=' are skipped. The split is
            // at the first '=', no spaces are trimmed, and a repeated key keeps its last value.
            if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return values;
    }
    Bytes Dump() const {
        // Read in binary mode, so the byte count equals the size of the flash file.
        std::ifstream in(DumpPath(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string dir_;
    std::string firstLine_;
    std::string path_;
    std::vector<std::string> extraFiles_;
    pid_t pid_ = -1;
    int fd_ = -1;
    int exitStatus_ = -1;
};

}  // namespace panelsim::testing
