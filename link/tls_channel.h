#pragma once
// TLS (1.2 or later, OpenSSL's libssl) over a connected non-blocking socket:
// the handshake with the server's certificate checked (against a CA file,
// the system's trust store, or one pinned certificate; and the host name or
// IP address of the URL), our certificate shown when the server asks for
// one, and then reading and writing that behave as recv(2) and send(2) on a
// non-blocking socket. Every refusal says why in RemoteProblem terms.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "link/clock.h"
#include "link/remote_problem.h"
#include "link/rfc2217_address.h"
#include "link/tls_options.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace tarnwick {

// The server's certificate as a person reads it.
struct ServerCertificate {
    std::string subject;   // whom it names: the common name, or the whole subject
    std::string names;     // the names and addresses it is valid for
    std::string issuer;
    std::string notBefore, notAfter;  // "2027-12-13 07:00 UTC"
    std::string pin;       // "SHA256:AB:…", as --tls-pin takes it
};

class TlsChannel {
public:
    explicit TlsChannel(Clock& clock);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // The handshake over fd (connected, non-blocking; stays the caller's),
    // finished by deadlineMs; false with Problem() and ProblemDetail() set.
    bool Start(int fd, const RemotePortAddress& address, const TlsOptions& options,
               std::uint64_t deadlineMs);
    // As recv and send with MSG_DONTWAIT: bytes, 0 at the server's end, -1
    // with errno (EAGAIN: nothing now; anything else: the connection failed,
    // and Problem() may say why in TLS terms).
    ssize_t Receive(char* buffer, std::size_t count);
    ssize_t Send(const char* buffer, std::size_t count);
    // Says goodbye in TLS terms (close_notify), without waiting for an answer.
    void Shutdown();

    RemoteProblem Problem() const { return problem_; }
    const std::string& ProblemDetail() const { return problemDetail_; }
    // After Start: the protocol ("TLSv1.3") and cipher, the certificate, and
    // what it was checked against ("the CA file …", a pin, the trust store).
    std::string Protocol() const;
    const ServerCertificate& Certificate() const { return certificate_; }
    bool CheckedByPin() const { return !options_.pin.empty(); }
    const TlsOptions& Options() const { return options_; }
    // Whether the server asked for our certificate (and whether we had one).
    bool CertificateRequested() const { return certificateRequested_; }
    bool HaveCertificate() const { return !options_.certFile.empty(); }
    // A connection that ends now, while the line is being set up, after the
    // server asked for our certificate: the server refused it. Sets Problem.
    bool ExplainEarlyEnd();

private:
    bool Fail(RemoteProblem problem, std::string detail);
    bool SetUpContext(const RemotePortAddress& address);
    void NoteFailure(int sslError);
    static int OnVerify(int ok, void* storeContext);
    static int OnCertificateRequest(SSL* ssl, void* self);

    Clock* clock_;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    TlsOptions options_;
    std::string pinDigest_;
    RemotePortAddress address_;
    bool certificateRequested_ = false;
    // The first failure the certificate check met, and on which certificate.
    int verifyError_ = 0;
    ServerCertificate verifyCertificate_;
    ServerCertificate certificate_;
    std::string alert_;  // the last alert or library error, as OpenSSL words it
    bool receivedAnything_ = false;
    RemoteProblem problem_ = RemoteProblem::None;
    std::string problemDetail_;
};

// The certificate the last TLS connection of this process showed, and where
// it led (for the interface settings dialog).
struct SeenCertificate {
    std::string url;
    ServerCertificate certificate;
};
std::optional<SeenCertificate> LastSeenCertificate();
void RememberSeenCertificate(const SeenCertificate& seen);

}  // namespace tarnwick
