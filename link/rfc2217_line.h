#pragma once
// The second kind of line under a serial port: a port of a serial device
// server, reached over TCP with the Telnet COM-PORT-OPTION (RFC 2217). The
// server sets its port to the rate and framing we ask for and acknowledges
// each setting; the bytes travel in Telnet's binary mode, 0xFF doubled.
// An rfc2217+tls:// address puts TLS (link/tls_channel.h) between the Telnet
// layer and the socket; everything above it stays the same.
//
// The line works like a non-blocking device: Read and Write return at once
// and set errno the way read(2) and write(2) do, so that the serial port's
// own reading, writing and waiting run unchanged over it. A connection the
// server has closed (or that broke) reads as a device that has gone (EIO).
// One thread uses a line at a time; nothing here runs on its own.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/rfc2217_address.h"
#include "link/remote_problem.h"
#include "link/tls_options.h"

struct telnet_t;
union telnet_event_t;

namespace tarnwick {

class TlsChannel;

class Rfc2217Line {
public:
    // How long each step of Open may take at most.
    static constexpr std::uint32_t kConnectTimeoutMs = 5000;
    static constexpr std::uint32_t kNegotiationTimeoutMs = 3000;
    // How long sent bytes may stay unacknowledged (and an idle connection
    // unanswered by keep-alive probes) before the connection counts as cut:
    // a network cut without FIN or RST is noticed within this time.
    static constexpr std::uint32_t kUserTimeoutMs = 5000;
    // How long data is dropped after a purge whose acknowledgement does not
    // come; after that the server is taken as one that never acknowledges.
    static constexpr std::uint32_t kPurgeAckLimitMs = 1000;

    explicit Rfc2217Line(Clock& clock);
    ~Rfc2217Line();
    Rfc2217Line(const Rfc2217Line&) = delete;
    Rfc2217Line& operator=(const Rfc2217Line&) = delete;

    // Connects, negotiates the options and sets the server's port to bitRate,
    // 8 data bits, no parity, 1 stop bit, no flow control; true once the
    // server has acknowledged every setting. An address with tls set is
    // reached through TLS first, checked and presented as tls says. On false
    // Problem() says why and nothing stays open.
    bool Open(const RemotePortAddress& address, std::uint32_t bitRate, const TlsOptions& tls = {});
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // Takes a connected stream socket (a socketpair in the fuzz target) as a
    // line already set up, as Open leaves one; the line closes it.
    void Adopt(int fd);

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
    // as is everything received and not yet read. A server that leaves a
    // purge unacknowledged for kPurgeAckLimitMs is taken as one that never
    // does: from then on only what arrived before a purge is dropped.
    // False on a lost connection.
    bool Purge();
    // True once, when the server has been found to leave purges unanswered.
    bool TakePurgeUnacknowledged();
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
    // The TLS layer of an open rfc2217+tls:// line (its certificate and
    // protocol); nullptr on a plain one.
    const TlsChannel* Tls() const { return tls_.get(); }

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
    // Why the set-up ended early or found no answer in time.
    bool FailOpening();
    ssize_t Receive(char* buffer, std::size_t count);
    void NoteBinaryAnswers(const char* bytes, std::size_t count);
    ssize_t Send(const char* buffer, std::size_t count);

    Clock* clock_;
    int fd_ = -1;
    std::unique_ptr<TlsChannel> tls_;
    telnet_t* telnet_ = nullptr;
    std::vector<std::uint8_t> input_;
    std::size_t inputTaken_ = 0;
    std::string output_;  // encoded bytes the socket has not taken yet
    std::string text_;    // plain text a server said before the line was set up
    bool opening_ = false;
    bool ended_ = false;
    bool reset_ = false;          // the connection ended by a reset
    bool receivedAny_ = false;    // anything at all came from the server
    bool telnetSeen_ = false;     // the server said something in Telnet terms
    bool tlsAnswer_ = false;      // a plain line's first bytes back were a TLS record
    // The options as negotiated: -1 undecided, 0 refused, 1 agreed.
    int binaryOut_ = -1, binaryIn_ = -1, comPort_ = -1;
    int scanState_ = 0, scanVerb_ = 0;  // NoteBinaryAnswers' place in the stream
    // The values the server acknowledged for commands 1 to 5 (SET-BAUDRATE
    // … SET-CONTROL), -1 while not acknowledged.
    std::int64_t acknowledged_[6] = {-1, -1, -1, -1, -1, -1};
    int purgesPending_ = 0;
    std::uint64_t purgeDeadlineMs_ = 0;
    bool purgeNeverAcknowledged_ = false;
    bool purgeNoticeTaken_ = false;
    std::uint64_t lineErrors_ = 0;
    RemoteProblem problem_ = RemoteProblem::None;
    std::string problemDetail_;
};

}  // namespace tarnwick
