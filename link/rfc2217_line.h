#pragma once
// The second kind of line under a serial port: a port of a serial device
// server, reached over TCP with the Telnet COM-PORT-OPTION (RFC 2217). The
// server sets its port to the rate and framing we ask for and acknowledges
// each setting; the bytes travel in Telnet's binary mode, 0xFF doubled.
//
// The line works like a non-blocking device: Read and Write return at once
// and set errno the way read(2) and write(2) do, so that the serial port's
// own reading, writing and waiting run unchanged over it. A connection the
// server has closed (or that broke) reads as a device that has gone (EIO).
// One thread uses a line at a time; nothing here runs on its own.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/rfc2217_address.h"

struct telnet_t;
union telnet_event_t;

namespace tarnwick {

// Why a connection could not be made or ended.
enum class RemoteProblem {
    None,
    HostNotFound,     // the resolver knows no such host
    Refused,          // nothing listens on the port
    NoAnswer,         // the connection was not answered in time
    NoComPortOption,  // the server does not speak RFC 2217 (a raw TCP port, or it refused)
    Busy,             // the server serves another client and said so, or closed at once
    SetupRefused,     // the server did not take a line setting
    Dropped,          // the connection ended while in use
};

class Rfc2217Line {
public:
    // How long each step of Open may take at most.
    static constexpr std::uint32_t kConnectTimeoutMs = 5000;
    static constexpr std::uint32_t kNegotiationTimeoutMs = 3000;

    explicit Rfc2217Line(Clock& clock);
    ~Rfc2217Line();
    Rfc2217Line(const Rfc2217Line&) = delete;
    Rfc2217Line& operator=(const Rfc2217Line&) = delete;

    // Connects, negotiates the options and sets the server's port to bitRate,
    // 8 data bits, no parity, 1 stop bit, no flow control; true once the
    // server has acknowledged every setting. On false Problem() says why and
    // nothing stays open.
    bool Open(const RemotePortAddress& address, std::uint32_t bitRate);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // The socket, for poll: readable when something came from the server
    // (which may turn out to be Telnet commands only), writable when it
    // takes bytes.
    int Fd() const { return fd_; }

    // Up to count received bytes. -1 with errno EAGAIN when none is there
    // yet, EIO when the connection has ended.
    ssize_t Read(std::uint8_t* buffer, std::size_t count);
    // Takes all count bytes (the line keeps what the socket cannot take yet);
    // -1 with errno EIO when the connection has ended.
    ssize_t Write(const std::uint8_t* buffer, std::size_t count);
    // Bytes not yet taken by the server (not yet sent, or sent and not yet
    // acknowledged by its TCP); -1 when that cannot be known.
    int OutputQueued();
    // Received bytes waiting to be read.
    int InputQueued();
    // PURGE-DATA for both of the server's queues; what is received until the
    // server acknowledges the purge was on its way before it and is dropped,
    // as is everything received and not yet read. False on a lost connection.
    bool Purge();
    // Looks at what has arrived, without waiting; false once the connection
    // has ended.
    bool Alive();

    // Line errors and breaks the server has notified (NOTIFY-LINESTATE)
    // since the last call.
    std::uint64_t TakeLineErrors();
    RemoteProblem Problem() const { return problem_; }
    // What the server or the system said beside the problem (a server's
    // refusal text, the resolver's or the system's words); may be empty.
    const std::string& ProblemDetail() const { return problemDetail_; }

private:
    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void Handle(const telnet_event_t& event);
    void SendComPort(std::uint8_t command, const std::vector<std::uint8_t>& value);
    // Hands what the Telnet layer produced to the socket, as far as it takes it.
    bool FlushOut();
    // Takes everything the socket holds now through the Telnet layer.
    void Pump();
    // Waits for the socket (or gives up at the deadline); false when the
    // connection ended or the deadline passed.
    bool WaitUntil(std::uint64_t deadlineMs, const std::function<bool()>& done);
    bool Connect(const RemotePortAddress& address);
    bool Fail(RemoteProblem problem, std::string detail = {});

    Clock* clock_;
    int fd_ = -1;
    telnet_t* telnet_ = nullptr;
    std::vector<std::uint8_t> input_;
    std::size_t inputTaken_ = 0;
    std::string output_;  // encoded bytes the socket has not taken yet
    std::string text_;    // plain text a server said before the line was set up
    bool opening_ = false;
    bool ended_ = false;
    // The options as negotiated: -1 undecided, 0 refused, 1 agreed.
    int binaryOut_ = -1, binaryIn_ = -1, comPort_ = -1;
    // The values the server acknowledged for commands 1 to 5 (SET-BAUDRATE
    // … SET-CONTROL), -1 while not acknowledged.
    std::int64_t acknowledged_[6] = {-1, -1, -1, -1, -1, -1};
    int purgesPending_ = 0;
    std::uint64_t purgeDeadlineMs_ = 0;
    std::uint64_t lineErrors_ = 0;
    RemoteProblem problem_ = RemoteProblem::None;
    std::string problemDetail_;
};

}  // namespace tarnwick
