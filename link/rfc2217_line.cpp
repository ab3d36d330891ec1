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
#include <cctype>
#include <cerrno>
#include <cstring>

#include "link/tls_channel.h"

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

// The flow control values of SET-CONTROL, by name for a refusal.
const char* FlowControlName(std::int64_t value) {
    switch (value) {
    case 1: return "none";
    case 2: return "XON/XOFF";
    case 3: return "RTS/CTS";
    default: return "?";
    }
}

// Whether a server's words before the set-up say that the port is taken
// (ser2net: "Port already in use"); other words are a different service.
bool SaysBusy(const std::string& text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"in use", "busy", "already", "occupied", "belegt", "besetzt"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}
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
    // A network cut sends neither FIN nor RST: bytes sent and not
    // acknowledged for kUserTimeoutMs end the connection, and keep-alive
    // probes find a silent one as quickly while nothing is being sent.
    const unsigned userTimeout = kUserTimeoutMs;
    const int idle = 2, interval = 1, probes = 3;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    return true;
}

bool Rfc2217Line::FailOpening() {
    // A TLS server that ended the connection before anything came through
    // it refused us (our certificate, or the lack of one).
    if (tls_ && ended_ && !receivedAny_ && tls_->ExplainEarlyEnd())
        return Fail(tls_->Problem(), tls_->ProblemDetail());
    // A plain line to a TLS port: the server answers the Telnet bytes with
    // an alert, or (stunnel) resets the connection at them.
    if (!tls_ && tlsAnswer_) return Fail(RemoteProblem::TlsAnswered);
    if (!tls_ && reset_ && !receivedAny_) return Fail(RemoteProblem::TlsReset);
    // Words without any Telnet: a server's own busy words, or another
    // service altogether (ssh on a mistyped port, a web proxy).
    if (!text_.empty() && !telnetSeen_)
        return Fail(SaysBusy(text_) ? RemoteProblem::Busy : RemoteProblem::NotRfc2217, text_);
    // A server that closes before it has agreed to anything serves someone
    // else (the usual way of saying "in use").
    if (ended_) {
        const bool saidWhy = comPort_ != 1 || !text_.empty();
        return Fail(saidWhy ? RemoteProblem::Busy : RemoteProblem::Dropped, text_);
    }
    if (comPort_ == 1 && (binaryOut_ == -1 || binaryIn_ == -1)) return Fail(RemoteProblem::BinaryUnanswered);
    // One that stays silent in Telnet terms is no Telnet server at all, such
    // as a raw TCP port, whose rate cannot be set.
    return Fail(RemoteProblem::NoComPortOption, text_);
}

bool Rfc2217Line::Open(const RemotePortAddress& address, std::uint32_t bitRate, const TlsOptions& tls) {
    Close();
    problem_ = RemoteProblem::None;
    problemDetail_.clear();
    ended_ = reset_ = receivedAny_ = telnetSeen_ = tlsAnswer_ = false;
    binaryOut_ = binaryIn_ = comPort_ = -1;
    scanState_ = 0;
    std::fill(std::begin(acknowledged_), std::end(acknowledged_), -1);
    purgesPending_ = 0;
    purgeNeverAcknowledged_ = purgeNoticeTaken_ = false;
    text_.clear();
    if (!Connect(address)) return false;
    if (address.tls) {
        tls_ = std::make_unique<TlsChannel>(*clock_);
        if (!tls_->Start(fd_, address, tls, clock_->Milliseconds() + kNegotiationTimeoutMs)) {
            const RemoteProblem problem = tls_->Problem();
            const std::string detail = tls_->ProblemDetail();
            ended_ = true;  // nothing more is said on a failed handshake
            return Fail(problem, detail);
        }
    }

    telnet_ = ::telnet_init(kOptions, &Rfc2217Line::OnEvent, 0, this);
    if (telnet_ == nullptr) return Fail(RemoteProblem::SetupRefused, std::strerror(ENOMEM));
    opening_ = true;
    ::telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    ::telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    ::telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    ::telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    ::telnet_negotiate(telnet_, TELNET_WILL, kComPortOption);

    const auto negotiated = [this]() {
        return comPort_ == 0 || (comPort_ == 1 && binaryOut_ != -1 && binaryIn_ != -1);
    };
    if (!WaitUntil(clock_->Milliseconds() + kNegotiationTimeoutMs, negotiated)) return FailOpening();
    if (comPort_ != 1) return Fail(RemoteProblem::NoComPortOption, text_);
    if (binaryOut_ != 1 || binaryIn_ != 1) return Fail(RemoteProblem::BinaryRefused);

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
        if (ended_) return FailOpening();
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
    // Flow control in software would swallow the protocol's 0x11 and 0x13
    // bytes; in hardware it would stop the line on a cable without RTS/CTS.
    if (acknowledged_[kSetControl] != kNoFlowControl)
        return Fail(RemoteProblem::SetupRefused, std::string("SET-CONTROL ") + FlowControlName(kNoFlowControl) +
                                                     " -> " + FlowControlName(acknowledged_[kSetControl]));
    opening_ = false;
    // Whatever the server passed on before the line was set up (its
    // greeting, bytes at the old rate) is not the panel's answer to anything.
    input_.clear();
    inputTaken_ = 0;
    return true;
}

void Rfc2217Line::Adopt(int fd) {
    Close();
    problem_ = RemoteProblem::None;
    ended_ = reset_ = receivedAny_ = telnetSeen_ = tlsAnswer_ = false;
    purgesPending_ = 0;
    purgeNeverAcknowledged_ = purgeNoticeTaken_ = false;
    fd_ = fd;
    telnet_ = ::telnet_init(kOptions, &Rfc2217Line::OnEvent, 0, this);
    binaryOut_ = binaryIn_ = comPort_ = 1;
}

void Rfc2217Line::Close() {
    if (fd_ >= 0) {
        if (!ended_) {
            // Unread bytes at close would make the system reset the
            // connection, and a reset lets the server throw away what it has
            // not passed on to its port yet.
            Pump();
            FlushOut();
            if (tls_) tls_->Shutdown();
            ::shutdown(fd_, SHUT_WR);
        }
        ::close(fd_);
        fd_ = -1;
    }
    tls_.reset();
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
        telnetSeen_ = true;
        if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryIn_ = event.type == TELNET_EV_WILL;
        break;
    case TELNET_EV_DO:
    case TELNET_EV_DONT:
        telnetSeen_ = true;
        if (event.neg.telopt == TELNET_TELOPT_BINARY) binaryOut_ = event.type == TELNET_EV_DO;
        if (event.neg.telopt == kComPortOption) comPort_ = event.type == TELNET_EV_DO;
        break;
    case TELNET_EV_SUBNEGOTIATION: {
        telnetSeen_ = true;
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
            // The next purge still unanswered gets its own full limit.
            if (--purgesPending_ > 0) purgeDeadlineMs_ = clock_->Milliseconds() + kPurgeAckLimitMs;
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
        const ssize_t n = Send(output_.data(), output_.size());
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
    if (purgesPending_ > 0 && clock_->Milliseconds() >= purgeDeadlineMs_) {
        // The acknowledgement would have come long ago: this server does not
        // send it, and waiting for it would throw every answer away.
        purgesPending_ = 0;
        purgeNeverAcknowledged_ = true;
    }
    char buffer[8192];
    while (!ended_) {
        const ssize_t n = Receive(buffer, sizeof buffer);
        if (n > 0) {
            // A TLS record (an alert, or a handshake) where Telnet belongs.
            if (!tls_ && !receivedAny_ && n >= 2 && (buffer[0] == 0x15 || buffer[0] == 0x16) && buffer[1] == 0x03)
                tlsAnswer_ = true;
            receivedAny_ = true;
            if (opening_) NoteBinaryAnswers(buffer, static_cast<std::size_t>(n));
            ::telnet_recv(telnet_, buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                ended_ = true;
                reset_ = n < 0 && errno == ECONNRESET;
            }
            break;
        }
    }
    // The Telnet layer answers the server's negotiation on its own.
    FlushOut();
}

void Rfc2217Line::NoteBinaryAnswers(const char* bytes, std::size_t count) {
    // The Telnet layer reports a refusal of an option it asked for by
    // changing its state only; the answers to BINARY are read here as well.
    enum : int { kData, kIac, kVerb, kSub, kSubIac };
    for (std::size_t i = 0; i < count; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        switch (scanState_) {
        case kData: if (b == TELNET_IAC) scanState_ = kIac; break;
        case kIac:
            if (b >= TELNET_WILL && b <= TELNET_DONT) {
                scanVerb_ = b;
                scanState_ = kVerb;
            } else {
                scanState_ = b == TELNET_SB ? kSub : kData;
            }
            break;
        case kVerb:
            if (b == TELNET_TELOPT_BINARY) {
                if (scanVerb_ == TELNET_WONT) binaryIn_ = 0;
                if (scanVerb_ == TELNET_DONT) binaryOut_ = 0;
            }
            scanState_ = kData;
            break;
        case kSub: if (b == TELNET_IAC) scanState_ = kSubIac; break;
        case kSubIac: scanState_ = b == TELNET_SE ? kData : kSub; break;
        }
    }
}

ssize_t Rfc2217Line::Receive(char* buffer, std::size_t count) {
    if (tls_) return tls_->Receive(buffer, count);
    return ::recv(fd_, buffer, count, MSG_DONTWAIT);
}

ssize_t Rfc2217Line::Send(const char* buffer, std::size_t count) {
    if (tls_) return tls_->Send(buffer, count);
    return ::send(fd_, buffer, count, MSG_NOSIGNAL | MSG_DONTWAIT);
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
    if (!purgeNeverAcknowledged_) {
        // The limit runs from the first purge still unanswered: purges sent
        // more often than the limit must not keep pushing it away.
        if (purgesPending_ == 0) purgeDeadlineMs_ = clock_->Milliseconds() + kPurgeAckLimitMs;
        ++purgesPending_;
    }
    SendComPort(kPurgeData, {kPurgeBothQueues});
    return !ended_;
}

bool Rfc2217Line::TakePurgeUnacknowledged() {
    if (!purgeNeverAcknowledged_ || purgeNoticeTaken_) return false;
    purgeNoticeTaken_ = true;
    return true;
}

}  // namespace tarnwick
