#include "link/rfc2217_line.h"

#include <libtelnet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarnwick {
namespace {

constexpr unsigned char kComPortOption = 44;

// COM-PORT-OPTION commands of the client; the server answers each with the
// same command + 100.
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kSetLineStateMask = 10;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerReply = 100;
constexpr std::uint8_t kNotifyLineState = 6;

constexpr std::uint8_t kParityNone = 1;
constexpr std::uint8_t kOneStopBit = 1;
constexpr std::uint8_t kNoFlowControl = 1;
constexpr std::uint8_t kPurgeBothQueues = 3;
// Overrun, parity and framing errors and breaks, as NOTIFY-LINESTATE reports them.
constexpr std::uint8_t kLineErrorBits = 0x02 | 0x04 | 0x08 | 0x10;

// How long data is dropped after a purge whose acknowledgement does not come
// (a server that leaves purges unanswered would otherwise silence the line).
constexpr std::uint32_t kPurgeAckLimitMs = 1000;
// How much a server's words before the set-up are kept for the log.
constexpr std::size_t kTextLimit = 120;

// What we do and want the server to do. Echo, line mode and the rest are
// refused by the Telnet layer: the line carries bytes and nothing else.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {kComPortOption, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

}  // namespace

Rfc2217Line::Rfc2217Line(Clock& clock) : clock_(&clock) {}

Rfc2217Line::~Rfc2217Line() { Close(); }

bool Rfc2217Line::Fail(RemoteProblem problem, std::string detail) {
    problem_ = problem;
    problemDetail_ = std::move(detail);
    Close();
    return false;
}

bool Rfc2217Line::Connect(const RemotePortAddress& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
    if (rc != 0) {
        return Fail(RemoteProblem::HostNotFound, rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
    }
    // Every address of the host is tried within the one time-out.
    const std::uint64_t deadline = clock_->Milliseconds() + kConnectTimeoutMs;
    RemoteProblem problem = RemoteProblem::NoAnswer;
    std::string detail;
    for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) error = errno;
        if (error == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            const std::uint64_t now = clock_->Milliseconds();
            const int r = now < deadline ? clock_->Poll(&p, 1, static_cast<std::uint32_t>(deadline - now)) : 0;
            socklen_t length = sizeof error;
            if (r > 0) {
                error = 0;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            } else {
                error = ETIMEDOUT;
            }
        }
        if (error == 0) {
            fd_ = fd;
            break;
        }
        ::close(fd);
        if (error == ECONNREFUSED) {
            problem = RemoteProblem::Refused;
        } else if (problem != RemoteProblem::Refused) {
            problem = RemoteProblem::NoAnswer;
            detail = error == ETIMEDOUT ? std::string() : std::strerror(error);
        }
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) return Fail(problem, detail);
    // Each request is one write that waits for its answer: it must leave at
    // once, not wait for more bytes to join it.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    return true;
}

bool Rfc2217Line::Open(const RemotePortAddress& address, std::uint32_t bitRate) {
    Close();
    problem_ = RemoteProblem::None;
    problemDetail_.clear();
    ended_ = false;
    binaryOut_ = binaryIn_ = comPort_ = -1;
    std::fill(std::begin(acknowledged_), std::end(acknowledged_), -1);
    purgesPending_ = 0;
    text_.clear();
    if (!Connect(address)) return false;

    telnet_ = ::telnet_init(kOptions, &Rfc2217Line::OnEvent, 0, this);
    if (telnet_ == nullptr) return Fail(RemoteProblem::SetupRefused, std::strerror(ENOMEM));
    opening_ = true;
    ::telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    ::telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    ::telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    ::telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    ::telnet_negotiate(telnet_, TELNET_WILL, kComPortOption);

    // A server that closes before it has agreed to anything serves someone
    // else (the usual way of saying "in use"); one that stays silent in
    // Telnet terms is no Telnet server at all, such as a raw TCP port, whose
    // rate cannot be set.
    const auto closedEarly = [this]() {
        const bool saidWhy = comPort_ != 1 || !text_.empty();
        return Fail(saidWhy ? RemoteProblem::Busy : RemoteProblem::Dropped, text_);
    };
    const auto negotiated = [this]() {
        return comPort_ == 0 || (comPort_ == 1 && binaryOut_ != -1 && binaryIn_ != -1);
    };
    if (!WaitUntil(clock_->Milliseconds() + kNegotiationTimeoutMs, negotiated)) {
        if (ended_) return closedEarly();
        return Fail(RemoteProblem::NoComPortOption, text_);
    }
    if (comPort_ != 1) return Fail(RemoteProblem::NoComPortOption, text_);
    if (binaryOut_ != 1 || binaryIn_ != 1) return Fail(RemoteProblem::SetupRefused, "BINARY");

    const std::vector<std::uint8_t> rate = {
        static_cast<std::uint8_t>(bitRate >> 24), static_cast<std::uint8_t>(bitRate >> 16),
        static_cast<std::uint8_t>(bitRate >> 8), static_cast<std::uint8_t>(bitRate)};
    SendComPort(kSetBaudRate, rate);
    SendComPort(kSetDataSize, {8});
    SendComPort(kSetParity, {kParityNone});
    SendComPort(kSetStopSize, {kOneStopBit});
    SendComPort(kSetControl, {kNoFlowControl});
    SendComPort(kSetLineStateMask, {kLineErrorBits});
    const auto acknowledged = [this]() {
        return std::all_of(acknowledged_ + 1, acknowledged_ + 6, [](std::int64_t v) { return v >= 0; });
    };
    if (!WaitUntil(clock_->Milliseconds() + kNegotiationTimeoutMs, acknowledged)) {
        if (ended_) return closedEarly();
        return Fail(RemoteProblem::SetupRefused, "SET-BAUDRATE " + std::to_string(bitRate));
    }
    // The settings the server reports are the ones it has: anything else
    // than what was asked for means the line does not run as the panel does.
    if (acknowledged_[kSetBaudRate] != bitRate)
        return Fail(RemoteProblem::SetupRefused, "SET-BAUDRATE " + std::to_string(bitRate) + " -> " +
                                                     std::to_string(acknowledged_[kSetBaudRate]));
    if (acknowledged_[kSetDataSize] != 8 || acknowledged_[kSetParity] != kParityNone ||
        acknowledged_[kSetStopSize] != kOneStopBit)
        return Fail(RemoteProblem::SetupRefused, "8N1");
    opening_ = false;
    // Whatever the server passed on before the line was set up (its
    // greeting, bytes at the old rate) is not the panel's answer to anything.
    input_.clear();
    inputTaken_ = 0;
    return true;
}

void Rfc2217Line::Close() {
    if (fd_ >= 0) {
        if (!ended_) {
            // Unread bytes at close would make the system reset the
            // connection, and a reset lets the server throw away what it has
            // not passed on to its port yet.
            Pump();
            FlushOut();
            ::shutdown(fd_, SHUT_WR);
        }
        ::close(fd_);
        fd_ = -1;
    }
    if (telnet_ != nullptr) ::telnet_free(telnet_);
    telnet_ = nullptr;
    output_.clear();
    input_.clear();
    inputTaken_ = 0;
    opening_ = false;
}

void Rfc2217Line::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<Rfc2217Line*>(self)->Handle(*event);
}

void Rfc2217Line::Handle(const telnet_event_t& event) {
    switch (event.type) {
    case TELNET_EV_DATA: {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(event.data.buffer);
        if (opening_ && text_.size() < kTextLimit) {
            for (std::size_t i = 0; i < event.data.size && text_.size() < kTextLimit; ++i) {
                const char c = static_cast<char>(bytes[i]);
                if (c == '\r' || c == '\n') {
                    if (!text_.empty() && text_.back() != ' ') text_ += ' ';
                } else if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
                    text_ += c;
                }
            }
        }
        if (purgesPending_ > 0) break;
        input_.insert(input_.end(), bytes, bytes + event.data.size);
        break;
    }
    case TELNET_EV_SEND: output_.append(event.data.buffer, event.data.size); break;
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
        if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryIn_ = event.type == TELNET_EV_WILL;
        break;
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
        if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = event.type == TELNET_EV_DO;
        if (event.neg.telopt == kComPortOption) comPort_ = event.type == TELNET_EV_DO;
        break;
    case TELNET_EV_SUBNEGOTIATION: {
        if (event.sub.telopt != kComPortOption || event.sub.size == 0) break;
        const auto* b = reinterpret_cast<const std::uint8_t*>(event.sub.buffer);
        const int command = b[0] - kServerReply;
        std::int64_t value = 0;
        for (std::size_t i = 1; i < event.sub.size && i <= 4; ++i) value = (value << 8) | b[i];
        if (command >= kSetBaudRate && command <= kSetControl) {
            acknowledged_[command] = value;
        } else if (command == kNotifyLineState && event.sub.size >= 2) {
            for (std::uint8_t bit = 0x02; bit <= 0x10; bit = static_cast<std::uint8_t>(bit << 1))
                if ((b[1] & kLineErrorBits & bit) != 0) ++lineErrors_;
        } else if (command == kPurgeData && purgesPending_ > 0) {
            --purgesPending_;
        }
        break;
    }
    case TELNET_EV_ERROR:
        // The server's side of the Telnet stream is broken: nothing after
        // this point can be trusted to be the panel's bytes.
        ended_ = true;
        break;
    default: break;
    }
}

void Rfc2217Line::SendComPort(std::uint8_t command, const std::vector<std::uint8_t>& value) {
    std::vector<char> sub;
    sub.push_back(static_cast<char>(command));
    for (std::uint8_t b : value) sub.push_back(static_cast<char>(b));
    ::telnet_subnegotiation(telnet_, kComPortOption, sub.data(), sub.size());
    FlushOut();
}

bool Rfc2217Line::FlushOut() {
    while (!output_.empty() && fd_ >= 0 && !ended_) {
        const ssize_t n = ::send(fd_, output_.data(), output_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            output_.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return true;
        } else {
            ended_ = true;
        }
    }
    return !ended_;
}

void Rfc2217Line::Pump() {
    if (fd_ < 0 || telnet_ == nullptr) return;
    if (purgesPending_ > 0 && clock_->Milliseconds() >= purgeDeadlineMs_) purgesPending_ = 0;
    char buffer[8192];
    while (!ended_) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            ::telnet_recv(telnet_, buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ended_ = true;
            break;
        }
    }
    // The Telnet layer answers the server's negotiation on its own.
    FlushOut();
}

bool Rfc2217Line::WaitUntil(std::uint64_t deadlineMs, const std::function<bool()>& done) {
    for (;;) {
        Pump();
        if (done()) return true;
        if (ended_) return false;
        const std::uint64_t now = clock_->Milliseconds();
        if (now >= deadlineMs) return false;
        pollfd p{fd_, static_cast<short>(POLLIN | (output_.empty() ? 0 : POLLOUT)), 0};
        clock_->Poll(&p, 1, static_cast<std::uint32_t>(deadlineMs - now));
    }
}

std::uint64_t Rfc2217Line::TakeLineErrors() {
    const std::uint64_t n = lineErrors_;
    lineErrors_ = 0;
    return n;
}

bool Rfc2217Line::Alive() {
    Pump();
    return fd_ >= 0 && !ended_;
}

ssize_t Rfc2217Line::Read(std::uint8_t* buffer, std::size_t count) {
    Pump();
    const std::size_t available = input_.size() - inputTaken_;
    if (available == 0) {
        errno = fd_ >= 0 && !ended_ ? EAGAIN : EIO;
        return -1;
    }
    const std::size_t n = std::min(count, available);
    std::memcpy(buffer, input_.data() + inputTaken_, n);
    inputTaken_ += n;
    if (inputTaken_ == input_.size()) {
        input_.clear();
        inputTaken_ = 0;
    }
    return static_cast<ssize_t>(n);
}

ssize_t Rfc2217Line::Write(const std::uint8_t* buffer, std::size_t count) {
    if (fd_ < 0 || telnet_ == nullptr || ended_) {
        errno = EIO;
        return -1;
    }
    // The Telnet layer doubles every 0xFF on the way.
    ::telnet_send(telnet_, reinterpret_cast<const char*>(buffer), count);
    if (!FlushOut()) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(count);
}

int Rfc2217Line::OutputQueued() {
    if (fd_ < 0 || !FlushOut()) return -1;
    int unacknowledged = 0;
    if (::ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0) return -1;
    return static_cast<int>(output_.size()) + unacknowledged;
}

int Rfc2217Line::InputQueued() {
    Pump();
    if (fd_ < 0) return -1;
    return static_cast<int>(input_.size() - inputTaken_);
}

bool Rfc2217Line::Purge() {
    if (fd_ < 0 || telnet_ == nullptr) return false;
    Pump();
    input_.clear();
    inputTaken_ = 0;
    if (ended_) return false;
    ++purgesPending_;
    purgeDeadlineMs_ = clock_->Milliseconds() + kPurgeAckLimitMs;
    SendComPort(kPurgeData, {kPurgeBothQueues});
    return !ended_;
}

}  // namespace tarnwick
