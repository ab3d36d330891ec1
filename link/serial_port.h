#pragma once
// One RS-232 port of the PC, as the bootloader protocol needs it: open at a
// rate of the rate table, write and wait until the bytes have left, read an
// exact count within a time-out, look at and flush the driver's queues, and
// the short baud-rate synchronisation with a panel's bootloader.
//
// The port is a termios device (a real serial line, a USB adapter or a
// pseudo-terminal), opened non-blocking and exclusive, raw 8N1 without flow
// control. Waiting is done with poll on the port's clock; nothing spins.
// Failures are recorded with ReportError; the operations return 0 on success.
//
// A port named "rfc2217://HOST:PORT" or "rfc2217+tls://HOST:PORT" (in place
// of a device path) is a port of a serial device server instead
// (link/rfc2217_line.h): the same operations, the same time-outs and
// failures, over a TCP connection, plain or inside TLS.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "link/clock.h"
#include "link/uucp_lock.h"

namespace tarnwick {

class Rfc2217Line;

// The queue size the device link always uses (the largest frame plus room).
constexpr std::uint16_t kLinkQueueSize = 4122;

// One row of the rate table.
struct RateRow {
    std::uint32_t bitRate;
    std::uint32_t timeoutRate;  // the rate the time-outs are computed with
    std::uint32_t waitScale;
};

// The nine rates the port accepts, rate index 0 to 8.
const RateRow* RateTable();
constexpr int kRateCount = 9;

enum WatcherState : int {
    kWatcherEnded = 0,
    kWatcherRunning = 1,
    kWatcherStopRequested = 2,
    kWatcherFailed = 3,
};

class SerialPort {
public:
    explicit SerialPort(Clock& clock = SystemClock());
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Stores the three values and takes the name "COM<index+1>" for an index
    // of 0 to 3; a larger index keeps the name chosen before.
    void Configure(unsigned portIndex, std::uint32_t bitRate, std::uint16_t queueSize);
    // 0, or 2 after recording 0x3E (missing, or in use by another program:
    // its flock, its exclusive mode or a live lock file) or 0x3D (set-up
    // refused). The port is held by flock until Close, so that no other
    // program, root's included, shares it meanwhile.
    int Open();
    // Waits (briefly) for the output to leave, stops the watcher, gives the
    // exclusive claim back and closes. 0, or 1 when a handle would not close.
    int Close();
    // Exactly count bytes within the read time-out plus extraTicks.
    int Read(std::uint8_t* buffer, std::uint16_t count, std::uint32_t extraTicks);
    // Hands count bytes to the driver and waits until the output queue is empty.
    int Write(const std::uint8_t* buffer, std::uint16_t count);
    // queue 0 = output, 1 = input; kind 0 = free space, 1 = bytes queued.
    std::uint16_t QueueStatus(int queue, int kind);
    // Throws away both queues.
    void Purge();
    int SyncBaudRate();

    std::uint32_t Now();
    std::uint32_t Elapsed(std::uint32_t start);
    void Delay(std::uint32_t ticks);

    // Time-outs in ticks for the configured rate and queue size.
    std::uint32_t WriteTimeout() const;
    std::uint32_t ReadTimeout(std::uint32_t extraTicks) const { return WriteTimeout() + extraTicks; }
    std::uint32_t CompletionWaitLimit() const;

    // The state, for the protocol above and for tests.
    const std::string& PortName() const { return portName_; }
    // Names the port by what the user typed (a device path, a URL, or
    // COM1 … COM4); Configure with an index above 3 keeps it.
    void SetPortName(const std::string& name) { portName_ = name; }
    unsigned PortIndex() const { return portIndex_; }
    std::uint32_t BitRate() const { return bitRate_; }
    int RateIndex() const { return rateIndex_; }
    std::uint16_t QueueSize() const { return queueSize_; }
    bool IsOpen() const { return open_; }
    int Watcher() const { return watcherState_.load(); }
    // The device path Open uses for the configured name.
    std::string DevicePath() const;
    // Bytes handed to the driver and taken from it, counted over the life of
    // the object (take differences to measure one run).
    std::uint64_t BytesWritten() const { return bytesWritten_.load(); }
    std::uint64_t BytesRead() const { return bytesRead_.load(); }
    // Breaks and line errors the watcher has seen.
    std::uint64_t LineErrors() const { return lineErrors_.load(); }
    // The line has hung up while open (an adapter pulled out, the other end
    // of a pseudo-terminal closed): every later Read and Write fails at once
    // until the port is closed and opened again.
    bool LineLost() const { return lineLost_.load(); }
    // Why the last Open failed or the line was lost, in the user's language,
    // as a log line naming the port and its device; empty when nothing is
    // known. Taking it empties it, so that it is shown once.
    std::string TakeProblem();
    // Log lines about the line that are no failure (a device server's
    // connection: encrypted or not, a server that leaves purges
    // unanswered), each once; taking them empties the list.
    std::vector<std::string> TakeNotes();

    Clock& GetClock() { return *clock_; }
    void SetClock(Clock& clock) { clock_ = &clock; }
    // Where "COM1" … "COM4" lead; the settings (section PORTS) by default.
    void SetPathResolver(std::function<std::string(int)> resolver);
    // The folders whose LCK..<device> files Open honours (DefaultLockFolders).
    void SetLockFolders(std::vector<std::string> folders) { lockFolders_ = std::move(folders); }
    // The lock file by which the last Open found the device claimed, if any.
    const std::optional<LockClaim>& LastLockClaim() const { return lastLockClaim_; }

private:
    bool PurgeChecked();
    // Waits until the output queue is empty, at most limitTicks from start.
    bool DrainOutput(std::uint32_t start, std::uint32_t limitTicks);
    // How long to let a queue of that many bytes drain before looking again.
    std::uint32_t DrainMs(std::uint32_t queued) const;
    // Milliseconds left until tick start + ticks (0 when reached).
    std::uint32_t MsUntil(std::uint32_t start, std::uint32_t ticks);
    void WatchLine();
    // Takes note of a hung-up line: the watcher's failure is recorded once,
    // before whatever the operation that noticed it records.
    void NoteLineLost();
    // Looks (without waiting) whether the device has hung up; false if so.
    bool LineAlive();
    // The line beneath, whichever kind it is: read(2) and write(2) alike.
    ssize_t LineRead(std::uint8_t* buffer, std::size_t count);
    ssize_t LineWrite(const std::uint8_t* buffer, std::size_t count);
    int OpenRemote(const std::string& name);
    void NoteProblem(const std::string& device, const std::string& reason);
    void AddNote(const std::string& note);
    void CollectRemoteNotes();

    Clock* clock_;
    std::function<std::string(int)> resolver_;
    std::vector<std::string> lockFolders_;
    std::optional<LockClaim> lastLockClaim_;
    std::optional<int> savedSerialFlags_;  // the driver's flags before low latency
    unsigned portIndex_ = 0;
    std::string portName_ = "COM1";
    std::uint32_t bitRate_ = 0;
    int rateIndex_ = 0;
    std::uint16_t queueSize_ = 0;
    int fd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::atomic<int> watcherState_{kWatcherEnded};
    std::atomic<bool> lineLost_{false};
    std::mutex lineLostMutex_;
    std::thread watcher_;
    bool open_ = false;
    std::atomic<std::uint64_t> bytesWritten_{0};
    std::atomic<std::uint64_t> bytesRead_{0};
    std::atomic<std::uint64_t> lineErrors_{0};
    // The device server's connection while an rfc2217:// port is open.
    std::unique_ptr<Rfc2217Line> remote_;
    std::string remoteName_;
    std::string closedRemoteName_;  // the device server's port closed last, and when
    std::uint64_t closedRemoteAtMs_ = 0;
    std::string problem_;
    std::vector<std::string> notes_;
    std::set<std::string> unencryptedNoted_;  // hosts already warned about
};

// The port of the calling thread's bay (link/bay.h).
SerialPort& ThePort();

}  // namespace tarnwick
