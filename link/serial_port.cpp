#include "link/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/error_codes.h"
#include "app/error_state.h"
#include "app/settings.h"
#include "link/bay.h"
#include "link/low_latency.h"
#include "link/open_lines.h"
#include "link/port_problem.h"
#include "link/rfc2217_line.h"
#include "link/tls_channel.h"
#include "link/tls_options.h"

namespace tarnwick {
namespace {

// Function codes of the port's operations.
constexpr std::uint32_t kFnOpen = 0x47;
constexpr std::uint32_t kFnClose = 0x48;
constexpr std::uint32_t kFnReadState = 0x18;
constexpr std::uint32_t kFnRead = 0x19;
constexpr std::uint32_t kFnWriteCall = 0x1A;
constexpr std::uint32_t kFnWrite = 0x1B;
constexpr std::uint32_t kFnQueueStatus = 0x1C;
constexpr std::uint32_t kFnSync = 0x1D;
constexpr std::uint32_t kFnWatcher = 0x25;

constexpr RateRow kRates[kRateCount] = {
    {1200, 1200, 191},     {2400, 2400, 95},      {4800, 4800, 47},
    {9600, 9600, 23},      {19200, 19200, 12},    {38400, 38400, 6},
    {57600, 56000, 4},     {115200, 115000, 2},   {230400, 230000, 1},
};

constexpr speed_t kSpeeds[kRateCount] = {B1200,  B2400,  B4800,   B9600,  B19200,
                                         B38400, B57600, B115200, B230400};

// How long a device server may take to let go of the session of a port
// just closed, and how often a reopen looks again meanwhile.
constexpr std::uint64_t kSessionReleaseMs = 2000;
constexpr std::uint32_t kSessionRetryMs = 100;

// How often the watcher looks at the driver's error counters.
constexpr int kWatchPeriodMs = 250;

// Whether another open of the device holds it: by flock (which, unlike the
// exclusive mode, also stops root), or by the exclusive mode, which only stops
// the open of a user without privileges; which of the two, if so. On success
// this open now holds the flock until the descriptor closes.
std::optional<LocalProblem> HeldByAnotherOpen(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) return LocalProblem::HeldByFlock;
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return LocalProblem::ExclusiveMode;
    return std::nullopt;
}

// Why open(2) refused a device, in the user's words.
std::string OpenRefusal(int error) {
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return LocalProblemText(LocalProblem::Missing);
    case EACCES:
    case EPERM: return LocalProblemText(LocalProblem::AccessDenied);
    case EBUSY: return LocalProblemText(LocalProblem::HeldByFlock);
    default: return LocalProblemText(LocalProblem::System, std::strerror(error));
    }
}

bool NoSuchIoctl(int error) { return error == ENOTTY || error == EINVAL || error == ENOSYS; }

// What a device that has gone away answers: a USB adapter pulled out, a
// pseudo-terminal whose other side closed (both are hung up by the kernel).
bool DeviceGone(int error) { return error == EIO || error == ENXIO || error == ENODEV; }
constexpr short kHangUpEvents = POLLERR | POLLHUP | POLLNVAL;

// Milliseconds the line needs for bytes at the given bit rate (10 bits a byte).
std::uint32_t LineMs(std::uint32_t bytes, std::uint32_t bitRate) {
    if (bitRate == 0) return 1;
    return static_cast<std::uint32_t>((std::uint64_t{bytes} * 10000u + bitRate - 1) / bitRate);
}

}  // namespace

const RateRow* RateTable() { return kRates; }

SerialPort::SerialPort(Clock& clock)
    : clock_(&clock), resolver_(PortDevicePath), lockFolders_(DefaultLockFolders()) {}

SerialPort::~SerialPort() {
    if (open_) Close();
}

void SerialPort::SetPathResolver(std::function<std::string(int)> resolver) {
    resolver_ = resolver ? std::move(resolver) : std::function<std::string(int)>(PortDevicePath);
}

void SerialPort::Configure(unsigned portIndex, std::uint32_t bitRate, std::uint16_t queueSize) {
    portIndex_ = portIndex;
    bitRate_ = bitRate;
    queueSize_ = queueSize;
    rateIndex_ = 0;
    for (int i = 0; i < kRateCount; ++i) {
        if (kRates[i].bitRate == bitRate) rateIndex_ = i;
    }
    if (portIndex <= 3) portName_ = "COM" + std::to_string(portIndex + 1);
}

std::string SerialPort::DevicePath() const {
    if (portName_.size() == 4 && portName_.compare(0, 3, "COM") == 0 && portName_[3] >= '1' &&
        portName_[3] <= '4') {
        return resolver_(portName_[3] - '1');
    }
    return portName_;
}

std::uint32_t SerialPort::WriteTimeout() const {
    std::uint32_t rate = 0;
    for (const auto& row : kRates) {
        if (row.bitRate == bitRate_) rate = row.timeoutRate;
    }
    // A rate outside the table is never configured; the slowest row keeps the
    // arithmetic sound should it happen anyway.
    if (rate == 0) rate = kRates[0].timeoutRate;
    return 2 * (180u * queueSize_ / rate) + 72;
}

std::uint32_t SerialPort::CompletionWaitLimit() const { return kRates[rateIndex_].waitScale * 15; }

std::uint32_t SerialPort::Now() {
    return static_cast<std::uint32_t>(clock_->Milliseconds() / kTickMs);
}

std::uint32_t SerialPort::Elapsed(std::uint32_t start) { return Now() - start; }

std::uint32_t SerialPort::MsUntil(std::uint32_t start, std::uint32_t ticks) {
    const std::uint64_t end = (std::uint64_t{start} + ticks) * kTickMs;
    const std::uint64_t now = clock_->Milliseconds();
    return now >= end ? 0 : static_cast<std::uint32_t>(end - now);
}

void SerialPort::Delay(std::uint32_t ticks) {
    const std::uint32_t start = Now();
    while (Elapsed(start) < ticks) clock_->Sleep(std::max<std::uint32_t>(1, MsUntil(start, ticks)));
}

void SerialPort::NoteProblem(const std::string& device, const std::string& reason) {
    problem_ = PortProblemLine(portName_, device, reason);
}

std::string SerialPort::TakeProblem() { return std::exchange(problem_, std::string()); }

void SerialPort::AddNote(const std::string& note) {
    if (std::find(notes_.begin(), notes_.end(), note) == notes_.end()) notes_.push_back(note);
}

void SerialPort::CollectRemoteNotes() {
    if (!remote_ || !remote_->TakePurgeUnacknowledged()) return;
    if (const auto address = ParseRemotePortName(remoteName_)) AddNote(PurgeUnacknowledgedText(*address));
}

std::vector<std::string> SerialPort::TakeNotes() {
    CollectRemoteNotes();
    return std::exchange(notes_, {});
}

int SerialPort::Open() {
    // Opening an open port would leave the old descriptor and watcher behind.
    if (open_) Close();
    lineLost_ = false;
    problem_.clear();

    const std::string path = DevicePath();
    if (IsRemotePortName(path)) return OpenRemote(path);
    // A port that another program has claimed is refused before it is
    // touched; the claim is looked at, never taken over.
    lastLockClaim_ = FindLockClaim(path, lockFolders_);
    if (lastLockClaim_) {
        NoteProblem(path, LocalProblemText(LocalProblem::LockFile, lastLockClaim_->Reason()));
        ReportError(kFnOpen, kErrorPortUnavailable);
        return 2;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        NoteProblem(path, OpenRefusal(errno));
        ReportError(kFnOpen, kErrorPortUnavailable);
        return 2;
    }
    if (const auto held = HeldByAnotherOpen(fd)) {
        // Closed as found: neither its exclusive mode nor its lines change.
        ::close(fd);
        NoteProblem(path, LocalProblemText(*held));
        ReportError(kFnOpen, kErrorPortUnavailable);
        return 2;
    }

    bool ok = ::ioctl(fd, TIOCEXCL) == 0;
    // Noted at once, so that a signal that ends the program gives it back.
    if (ok) RegisterOpenLine(fd, std::nullopt, true);
    termios tio{};
    if (ok) ok = ::tcgetattr(fd, &tio) == 0;
    if (ok) {
        ::cfmakeraw(&tio);
        tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP);
        tio.c_iflag |= IGNBRK;
        tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        bool known = false;
        for (int i = 0; i < kRateCount; ++i) {
            if (kRates[i].bitRate == bitRate_) {
                ok = ::cfsetspeed(&tio, kSpeeds[i]) == 0;
                known = true;
            }
        }
        ok = ok && known && ::tcsetattr(fd, TCSANOW, &tio) == 0;
    }
    if (ok) {
        // DTR and RTS stay low; a pseudo-terminal has no modem lines at all.
        int lines = TIOCM_DTR | TIOCM_RTS;
        if (::ioctl(fd, TIOCMBIC, &lines) != 0 && !NoSuchIoctl(errno)) ok = false;
    }
    if (ok) ok = ::tcflush(fd, TCIOFLUSH) == 0;
    if (ok) ok = ::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) == 0;
    if (ok) savedSerialFlags_ = EnableLowLatency(fd);
    if (ok) RegisterOpenLine(fd, savedSerialFlags_, true);
    if (ok) {
        fd_ = fd;
        watcherState_ = kWatcherRunning;
        try {
            // The watcher reports into the record of the bay that opened the port.
            watcher_ = std::thread([this, &bay = CurrentBay()] {
                BayBinding binding(bay);
                WatchLine();
            });
        } catch (const std::system_error&) {
            watcherState_ = kWatcherEnded;
            ok = false;
        }
    }
    if (!ok) {
        ReportError(kFnOpen, kErrorPortSetup);
        fd_ = -1;
        for (int& p : stopPipe_) {
            if (p >= 0) ::close(p);
            p = -1;
        }
        if (savedSerialFlags_) RestoreSerialFlags(fd, *savedSerialFlags_);
        savedSerialFlags_.reset();
        ::ioctl(fd, TIOCNXCL);
        ForgetOpenLine(fd);
        ::close(fd);
        return 2;
    }
    open_ = true;
    return 0;
}

void SerialPort::WatchLine() {
    // Breaks and line errors are counted by the driver; the watcher takes note
    // of them so that a disturbance is visible. It also watches for the
    // device to hang up (an adapter pulled out) and then stops the port's
    // reads and writes at once, instead of letting them run into time-outs.
    // A counter query that fails because the device has gone is a hang-up,
    // any other failure the watcher's own.
    const auto counterQueryFailed = [this](int error) {
        if (DeviceGone(error)) {
            NoteLineLost();
        } else {
            ReportError(kFnWatcher, kErrorDriverCall);
            watcherState_ = kWatcherFailed;
        }
    };
    serial_icounter_struct last{};
    bool counters = ::ioctl(fd_, TIOCGICOUNT, &last) == 0;
    if (!counters && !NoSuchIoctl(errno)) counterQueryFailed(errno);
    while (watcherState_ == kWatcherRunning) {
        // Without counters (a pseudo-terminal) there is nothing to count: wait
        // for Close or a hang-up. A hung-up device stays readable for ever, so
        // the watcher ends on it rather than looking again.
        pollfd p[2] = {{stopPipe_[0], POLLIN, 0}, {fd_, 0, 0}};
        const int r = ::poll(p, 2, counters ? kWatchPeriodMs : -1);
        if (r < 0 && errno != EINTR) {
            ReportError(kFnWatcher, kErrorDriverCall);
            watcherState_ = kWatcherFailed;
            break;
        }
        if (r > 0 && (p[1].revents & kHangUpEvents)) {
            NoteLineLost();
            break;
        }
        if (watcherState_ != kWatcherRunning || !counters) continue;
        serial_icounter_struct now{};
        if (::ioctl(fd_, TIOCGICOUNT, &now) != 0) {
            counterQueryFailed(errno);
            break;
        }
        const auto delta = [](int a, int b) { return static_cast<std::uint64_t>(a - b); };
        const std::uint64_t seen = delta(now.brk, last.brk) + delta(now.frame, last.frame) +
                                   delta(now.overrun, last.overrun) +
                                   delta(now.parity, last.parity) +
                                   delta(now.buf_overrun, last.buf_overrun);
        if (seen != 0) lineErrors_ += seen;
        last = now;
    }
    watcherState_ = kWatcherEnded;
}

void SerialPort::NoteLineLost() {
    // Whichever thread sees the hang-up first (the watcher or the worker in a
    // read or write) records the watcher's failure under this lock, so the
    // worker's own record always comes after it.
    // The record is made before either flag changes: a thread that sees a
    // flag without the lock (a write finding the watcher stopped, the rate
    // sync between its writes) must find the watcher's record there before
    // it adds its own.
    std::lock_guard lock(lineLostMutex_);
    if (lineLost_) return;
    if (remote_) {
        if (const auto address = ParseRemotePortName(remoteName_))
            NoteProblem(remoteName_, RemoteProblemText(RemoteProblem::Dropped, *address, {}));
    }
    if (watcherState_ == kWatcherRunning) {
        ReportError(kFnWatcher, kErrorDriverCall);
        int running = kWatcherRunning;
        watcherState_.compare_exchange_strong(running, kWatcherFailed);
    }
    lineLost_ = true;
}

bool SerialPort::LineAlive() {
    if (lineLost_) return false;
    if (remote_) {
        if (!remote_->Alive()) NoteLineLost();
        return !lineLost_;
    }
    pollfd p{fd_, 0, 0};
    if (fd_ >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & kHangUpEvents)) NoteLineLost();
    return !lineLost_;
}

std::uint32_t SerialPort::DrainMs(std::uint32_t queued) const {
    // A device's queue empties at the line rate; a device server's is empty
    // once its TCP has acknowledged the bytes, a round trip later.
    return remote_ ? 1 : LineMs(queued, bitRate_);
}

bool SerialPort::DrainOutput(std::uint32_t start, std::uint32_t limitTicks) {
    for (;;) {
        if (!LineAlive()) return false;
        const std::uint16_t queued = QueueStatus(0, 1);
        if (queued == 0) return true;
        if (Elapsed(start) > limitTicks) return false;
        const std::uint32_t left = MsUntil(start, limitTicks + 1);
        clock_->Sleep(std::max<std::uint32_t>(1, std::min(DrainMs(queued), left)));
    }
}

int SerialPort::Close() {
    if (!open_) return 0;
    int result = 0;

    // A hung-up device drains nothing and answers every query with EIO.
    if (!lineLost_) {
        DrainOutput(Now(), 8);
        Delay(2);
    }

    if (remote_) {
        // No watcher runs beside a device server's line: its notices come in
        // with the data, and a dropped connection shows in every read.
        CollectRemoteNotes();
        remote_->Close();
        remote_.reset();
        closedRemoteName_ = remoteName_;
        closedRemoteAtMs_ = clock_->Milliseconds();
        watcherState_ = kWatcherEnded;
        fd_ = -1;
        open_ = false;
        return 0;
    }
    if (watcherState_ != kWatcherEnded) watcherState_ = kWatcherStopRequested;
    const char stop = 1;
    if (::write(stopPipe_[1], &stop, 1) != 1 && watcherState_ != kWatcherEnded) {
        ReportError(kFnClose, kErrorPortSetup);
        result = 1;
    }
    if (watcher_.joinable()) watcher_.join();

    for (int& p : stopPipe_) {
        if (p >= 0) ::close(p);
        p = -1;
    }
    // The driver's latency setting and the exclusive claim are given back
    // first: on a device that others open later (or a pseudo-terminal whose
    // other side stays open) they would otherwise outlive the close.
    if (savedSerialFlags_ && !lineLost_) RestoreSerialFlags(fd_, *savedSerialFlags_);
    savedSerialFlags_.reset();
    ::ioctl(fd_, TIOCNXCL);
    ForgetOpenLine(fd_);
    if (::close(fd_) != 0 && errno != EINTR) {
        ReportError(kFnClose, kErrorDriverCall);
        result = 1;
    }
    fd_ = -1;
    open_ = false;
    return result;
}

int SerialPort::Read(std::uint8_t* buffer, std::uint16_t count, std::uint32_t extraTicks) {
    LineAlive();
    if (watcherState_ != kWatcherRunning) {
        ReportError(kFnReadState, kErrorDriverPortStopped);
        return 1;
    }
    const std::uint32_t start = Now();
    const std::uint32_t limit = ReadTimeout(extraTicks);
    std::uint16_t got = 0;
    bool hungUp = false;  // the last poll saw the device hang up
    for (;;) {
        const ssize_t n = count > got ? LineRead(buffer + got, count - got) : 0;
        const int error = n < 0 ? errno : 0;
        if (n > 0) {
            got = static_cast<std::uint16_t>(got + n);
            bytesRead_ += static_cast<std::uint64_t>(n);
        } else if (DeviceGone(error) || hungUp) {
            // A hung-up device reads as empty for ever: what was still in
            // its queue has been taken above, nothing more will come.
            NoteLineLost();
            ReportError(kFnRead, kErrorDriverCall);
            return 1;
        } else if (n < 0 && error != EAGAIN && error != EINTR) {
            ReportError(kFnRead, kErrorDriverCall);
            return 1;
        }
        if (got == count) return 0;
        if (Elapsed(start) >= limit) {
            // The connection is there but nothing came: say which one, so
            // that a silent device server is not mistaken for a cable.
            if (remote_) {
                if (const auto address = ParseRemotePortName(remoteName_))
                    NoteProblem(remoteName_, RemoteReceiveTimeoutText(*address, std::uint64_t{Elapsed(start)} * kTickMs));
            }
            ReportError(kFnRead, kErrorReceiveTimeout);
            return 1;
        }
        const std::uint32_t left = MsUntil(start, limit);
        if (n > 0) {
            // Bytes are coming in: let the rest arrive at the line rate before
            // looking again rather than waking for every few bytes.
            const std::uint32_t ms = std::min<std::uint32_t>({LineMs(count - got, bitRate_), 20, left});
            if (ms > 1) {
                clock_->Sleep(ms);
                continue;
            }
        }
        pollfd p{fd_, POLLIN, 0};
        const int r = clock_->Poll(&p, 1, left);
        if (r < 0 && errno != EINTR) {
            ReportError(kFnRead, kErrorDriverCall);
            return 1;
        }
        hungUp = r > 0 && (p.revents & kHangUpEvents);
    }
}

int SerialPort::Write(const std::uint8_t* buffer, std::uint16_t count) {
    LineAlive();
    if (watcherState_ != kWatcherRunning) {
        ReportError(kFnWrite, kErrorDriverPortStopped);
        return 1;
    }
    if (QueueStatus(0, 0) < count) {
        ReportError(kFnWrite, kErrorDriverOutputQueue);
        return 1;
    }
    std::uint16_t done = 0;
    // Hands over what the driver takes now; false after a refused write.
    const auto handOver = [&]() {
        while (done < count) {
            const ssize_t n = LineWrite(buffer + done, count - done);
            if (n > 0) {
                done = static_cast<std::uint16_t>(done + n);
                bytesWritten_ += static_cast<std::uint64_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                return true;
            } else {
                if (n < 0 && DeviceGone(errno)) NoteLineLost();
                ReportError(kFnWriteCall, 0x00);
                return false;
            }
        }
        return true;
    };

    std::uint32_t start = Now();
    const std::uint32_t completion = CompletionWaitLimit();
    if (!handOver()) return 1;
    while (done < count && Elapsed(start) <= completion) {
        pollfd p{fd_, POLLOUT, 0};
        clock_->Poll(&p, 1, std::max<std::uint32_t>(1, MsUntil(start, completion + 1)));
        if (!handOver()) return 1;
    }

    // Bytes the driver would not take yet are still handed over while the
    // output drains; none is counted as sent before it was.
    start = Now();
    const std::uint32_t timeout = WriteTimeout();
    for (;;) {
        if (!handOver()) return 1;
        if (!LineAlive()) {
            // Hung up while the output drained: it never will.
            ReportError(kFnWrite, kErrorDriverPortStopped);
            return 1;
        }
        const std::uint16_t queued = QueueStatus(0, 1);
        if (done == count && queued == 0) return 0;
        if (Elapsed(start) >= timeout) {
            ReportError(kFnWrite, kErrorSendTimeout);
            return 1;
        }
        const std::uint32_t left = std::max<std::uint32_t>(1, MsUntil(start, timeout));
        if (done < count) {
            pollfd p{fd_, POLLOUT, 0};
            clock_->Poll(&p, 1, left);
        } else {
            clock_->Sleep(std::min(DrainMs(queued), left));
        }
    }
}

std::uint16_t SerialPort::QueueStatus(int queue, int kind) {
    int queued = 0;
    if (remote_) {
        queued = queue == 0 ? remote_->OutputQueued() : remote_->InputQueued();
        lineErrors_ += remote_->TakeLineErrors();
        if (queued < 0) {
            NoteLineLost();
            ReportError(kFnQueueStatus, 0x5D);
            return kind == 0 ? 0 : 0xFFFF;
        }
    } else if (::ioctl(fd_, queue == 0 ? TIOCOUTQ : FIONREAD, &queued) != 0) {
        if (DeviceGone(errno)) NoteLineLost();
        ReportError(kFnQueueStatus, 0x5D);
        return kind == 0 ? 0 : 0xFFFF;
    }
    queued = std::clamp(queued, 0, 0xFFFF);
    if (kind == 1) return static_cast<std::uint16_t>(queued);
    return queued >= queueSize_ ? 0 : static_cast<std::uint16_t>(queueSize_ - queued);
}

bool SerialPort::PurgeChecked() {
    if (remote_) return remote_->Purge();
    return ::tcflush(fd_, TCIOFLUSH) == 0;
}

void SerialPort::Purge() { PurgeChecked(); }

int SerialPort::SyncBaudRate() {
    if (!PurgeChecked()) {
        ReportError(kFnSync, kErrorPortSetup);
        return 1;
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::uint8_t zero = 0x00;
        for (int i = 0; i < 4 && !lineLost_; ++i) Write(&zero, 1);
        if (lineLost_) {
            // The results of these writes do not count, but a device that
            // has gone will never answer.
            ReportError(kFnSync, kErrorDriverCall);
            return 1;
        }
        if (!DrainOutput(Now(), 18)) {
            ReportError(kFnSync, lineLost_ ? kErrorDriverCall : kErrorDriverOutputQueue);
            return 1;
        }
        if (!remote_) ::tcdrain(fd_);
        Delay(2);
        std::uint8_t answer = 0;
        const ssize_t n = LineRead(&answer, 1);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // A device that has gone is the watcher's failure first.
            if (DeviceGone(errno)) NoteLineLost();
            ReportError(kFnSync, kErrorDriverCall);
            return 1;
        }
        if (n == 1) {
            ++bytesRead_;
            if (answer == 0xAA) return 0;
        }
    }
    ReportError(kFnSync, kErrorBaudRateDetection);
    return 1;
}

ssize_t SerialPort::LineRead(std::uint8_t* buffer, std::size_t count) {
    if (!remote_) return ::read(fd_, buffer, count);
    const ssize_t n = remote_->Read(buffer, count);
    lineErrors_ += remote_->TakeLineErrors();
    return n;
}

ssize_t SerialPort::LineWrite(const std::uint8_t* buffer, std::size_t count) {
    return remote_ ? remote_->Write(buffer, count) : ::write(fd_, buffer, count);
}

int SerialPort::OpenRemote(const std::string& name) {
    std::string why;
    const auto address = ParseRemotePortName(name, &why);
    if (!address) {
        NoteProblem(name, BadAddressText(why));
        ReportError(kFnOpen, kErrorPortUnavailable);
        return 2;
    }
    auto line = std::make_unique<Rfc2217Line>(*clock_);
    const TlsOptions tls = address->tls ? CurrentTlsOptions() : TlsOptions{};
    bool opened = line->Open(*address, bitRate_, tls);
    // A server lets go of a session a moment after its connection closed: the
    // port opened again right after its own close (as the link does after the
    // boot handshake, at the working rate) may find its own session still
    // there. Any other busy server is refused at once.
    while (!opened && line->Problem() == RemoteProblem::Busy && name == closedRemoteName_ &&
           clock_->Milliseconds() < closedRemoteAtMs_ + kSessionReleaseMs) {
        clock_->Sleep(kSessionRetryMs);
        opened = line->Open(*address, bitRate_, tls);
    }
    if (!opened) {
        NoteProblem(name, RemoteProblemText(line->Problem(), *address, line->ProblemDetail()));
        // A server that would not take the line's settings was reached: the
        // port is there, its set-up failed.
        const RemoteProblem problem = line->Problem();
        const bool setUpFailed = problem == RemoteProblem::SetupRefused || problem == RemoteProblem::BinaryRefused ||
                                 problem == RemoteProblem::BinaryUnanswered;
        ReportError(kFnOpen, setUpFailed ? kErrorPortSetup : kErrorPortUnavailable);
        return 2;
    }
    // Each connection says whether it is encrypted, and against what the
    // server's certificate was checked; a plain one to another machine says
    // once that anyone on the network could use it.
    if (const TlsChannel* channel = line->Tls()) {
        const ServerCertificate& c = channel->Certificate();
        AddNote(EncryptedConnectionText(*address, channel->Protocol(), c.subject, c.notAfter, tls.caFile,
                                        channel->CheckedByPin()));
        RememberSeenCertificate({name, c});
    } else if (!IsLoopbackHost(address->host) && unencryptedNoted_.insert(address->host).second) {
        AddNote(UnencryptedConnectionText(*address));
    }
    // As a local device's queues are flushed when it opens, the server's are
    // purged: nothing waiting on its side belongs to what comes now.
    if (!line->Purge()) {
        NoteProblem(name, RemoteProblemText(RemoteProblem::Dropped, *address, {}));
        ReportError(kFnOpen, kErrorPortSetup);
        return 2;
    }
    remote_ = std::move(line);
    remoteName_ = name;
    fd_ = remote_->Fd();
    watcherState_ = kWatcherRunning;
    open_ = true;
    return 0;
}

SerialPort& ThePort() { return CurrentBay().Port(); }

}  // namespace tarnwick
