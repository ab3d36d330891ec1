/*
 * Runs a TLS client over a socket the caller owns and has already connected. SetUpContext builds
 * the context and connection from the options: a pin, a CA file or the default trust store, an
 * optional client certificate and key, and the host or address to check. Start drives the
 * handshake until a deadline, waiting on the clock's poll. During the handshake OnVerify and
 * OnCertificateRequest only record what they saw; afterwards NoteFailure turns those records into
 * one RemoteProblem. Receive and Send turn SSL results into recv/send return values and errno, and
 * a single process-wide slot behind a mutex holds the certificate last seen.
 */
#include "link/tls_channel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace tarnwick {
namespace {

// Converts any ASN.1 string type to UTF-8 and returns empty when conversion fails; the buffer
// OpenSSL allocates is copied and then freed.
std::string Utf8(const ASN1_STRING* value) {
    unsigned char* text = nullptr;
    const int n = ::ASN1_STRING_to_UTF8(&text, value);
    if (n < 0) return {};
    std::string result(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
    OPENSSL_free(text);
    return result;
}

// A name by its common name, or the whole name when it has none.
std::string NameText(const X509_NAME* name) {
    if (name == nullptr) return {};
    // Only the first common-name entry is used (the search starts after index -1); without one,
    // the whole name is printed RFC 2253 style into a memory BIO, whose data has no terminating
    // NUL, hence the explicit length.
    const int at = ::X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (at >= 0) return Utf8(::X509_NAME_ENTRY_get_data(::X509_NAME_get_entry(name, at)));
    BIO* bio = ::BIO_new(::BIO_s_mem());
    ::X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string result(data, static_cast<std::size_t>(n));
    ::BIO_free(bio);
    return result;
}

std::string TimeText(const ASN1_TIME* time) {
    std::tm tm{};
    // "?" stands for a missing or unconvertible time; the format gives strings such as "2027-12-13
    // 07:00 UTC", well inside 32 bytes.
    if (time == nullptr || ::ASN1_TIME_to_tm(time, &tm) != 1) return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

// The DNS names and addresses of the subject alternative names.
std::string AlternativeNames(X509* cert) {
    // Null when the certificate has no such extension, which the loop condition covers; entries of
    // other types (mail, URI) leave one empty and are skipped.
    auto* names = static_cast<GENERAL_NAMES*>(::X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    std::string result;
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        std::string one;
        if (name->type == GEN_DNS) {
            one = Utf8(name->d.dNSName);
        } else if (name->type == GEN_IPADD) {
            char text[INET6_ADDRSTRLEN] = {};
            const int length = ::ASN1_STRING_length(name->d.iPAddress);
            const unsigned char* bytes = ::ASN1_STRING_get0_data(name->d.iPAddress);
            // A 4-byte address is IPv4 and a 16-byte one IPv6; any other length leaves text empty,
            // so the entry is skipped.
            if (length == 4 || length == 16)
                ::inet_ntop(length == 4 ? AF_INET : AF_INET6, bytes, text, sizeof text);
            one = text;
        }
        if (one.empty()) continue;
        if (!result.empty()) result += ", ";
        result += one;
    }
    if (names != nullptr) ::GENERAL_NAMES_free(names);
    return result;
}

// Yields empty fields for a null certificate; names falls back to the subject when there are no
// alternative names, and the pin is the SHA-256 of the certificate, the same digest OnVerify
// compares with pinDigest_.
ServerCertificate Describe(X509* cert) {
    ServerCertificate d;
    if (cert == nullptr) return d;
    d.subject = NameText(::X509_get_subject_name(cert));
    d.issuer = NameText(::X509_get_issuer_name(cert));
    d.names = AlternativeNames(cert);
    if (d.names.empty()) d.names = d.subject;
    d.notBefore = TimeText(::X509_get0_notBefore(cert));
    d.notAfter = TimeText(::X509_get0_notAfter(cert));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (::X509_digest(cert, ::EVP_sha256(), digest, &length) == 1)
        d.pin = TlsPinText(std::string(reinterpret_cast<char*>(digest), length));
    return d;
}

// OpenSSL's words for the first error in its queue.
std::string LibraryError() {
    // Peeks at the newest entry of the thread's error queue without removing it, so NoteFailure
    // can still read the same code afterwards.
    const unsigned long e = ::ERR_peek_last_error();
    if (e == 0) return {};
    const char* reason = ::ERR_reason_error_string(e);
    return reason != nullptr ? reason : "error " + std::to_string(ERR_GET_REASON(e));
}

// Reasons OpenSSL gives when what came back is no TLS record at all.
bool NoTlsRecord(unsigned long e) {
    // True only for libssl reasons raised when the server's bytes do not parse as TLS records, for
    // instance a plain-text server; NoteFailure reports these as NotTls instead of a general TLS
    // failure.
    if (ERR_GET_LIB(e) != ERR_LIB_SSL) return false;
    switch (ERR_GET_REASON(e)) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_RECORD_LENGTH_MISMATCH:
    case SSL_R_WRONG_SSL_VERSION:
    case SSL_R_UNEXPECTED_RECORD:
    case SSL_R_LENGTH_TOO_SHORT:
    case SSL_R_BAD_RECORD_TYPE:
    case SSL_R_UNSUPPORTED_PROTOCOL: return true;
    default: return false;
    }
}

std::string Mode(mode_t mode) {
    char text[8];
    // Four octal digits including the special bits, e.g. "0640" for a key that its group may read.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Function-local statics are created on first use; this mutex guards the one slot Seen returns.
std::mutex& SeenMutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<SeenCertificate>& Seen() {
    static std::optional<SeenCertificate> seen;
    return seen;
}

}  // namespace

TlsChannel::TlsChannel(Clock& clock) : clock_(&clock) {}

// The connection is freed before the context it was made from; the socket is not closed, since it
// stays the caller's.
TlsChannel::~TlsChannel() {
    if (ssl_ != nullptr) ::SSL_free(ssl_);
    if (context_ != nullptr) ::SSL_CTX_free(context_);
}

// Always returns false so that callers can write return Fail(...); a later call overwrites an
// earlier problem.
bool TlsChannel::Fail(RemoteProblem problem, std::string detail) {
    problem_ = problem;
    problemDetail_ = std::move(detail);
    return false;
}

// Called by OpenSSL for each certificate of the chain, with ok as its own verdict; the app data
// set in SetUpContext leads back to this object. Without a pin only the first failure is kept, as
// later calls may just report its consequences, and ok is passed on unchanged.
int TlsChannel::OnVerify(int ok, void* storeContext) {
    auto* store = static_cast<X509_STORE_CTX*>(storeContext);
    SSL* ssl = static_cast<SSL*>(::X509_STORE_CTX_get_ex_data(store, ::SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = static_cast<TlsChannel*>(SSL_get_app_data(ssl));
    X509* cert = ::X509_STORE_CTX_get_current_cert(store);
    if (!self->pinDigest_.empty()) {
        // A pinned certificate stands for itself: its chain, its names and
        // its dates do not matter, only that it is exactly that one.
        if (::X509_STORE_CTX_get_error_depth(store) > 0) return 1;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (cert != nullptr && ::X509_digest(cert, ::EVP_sha256(), digest, &length) == 1 &&
            std::string(reinterpret_cast<char*>(digest), length) == self->pinDigest_)
            return 1;
        // -1 is the pin-mismatch mark that NoteFailure recognises; it is not an X509_V_ERR code.
        if (self->verifyError_ == 0) {
            self->verifyError_ = -1;
            self->verifyCertificate_ = Describe(cert);
        }
        return 0;
    }
    if (!ok && self->verifyError_ == 0) {
        self->verifyError_ = ::X509_STORE_CTX_get_error(store);
        self->verifyCertificate_ = Describe(cert);
    }
    return ok;
}

int TlsChannel::OnCertificateRequest(SSL* ssl, void*) {
    // Called when the server asks for our certificate (whether we have one
    // or not): a connection that ends soon after was refused for it.
    static_cast<TlsChannel*>(SSL_get_app_data(ssl))->certificateRequested_ = true;
    // Returning 1 lets the handshake go on even with no certificate to offer; the flag is what
    // ExplainEarlyEnd later relies on.
    return 1;
}

bool TlsChannel::SetUpContext(const RemotePortAddress& address) {
    context_ = ::SSL_CTX_new(::TLS_client_method());
    if (context_ == nullptr) return Fail(RemoteProblem::TlsFailed, LibraryError());
    // Partial writes let SSL_write return after part of the buffer, as send does, and the moving
    // buffer lets a retried write come from a different address.
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    ::SSL_CTX_set_cert_cb(context_, &TlsChannel::OnCertificateRequest, this);
    const auto unusable = [this](const std::string& file, const std::string& why) {
        return Fail(RemoteProblem::TlsFileUnusable, file + ": " + why);
    };
    const auto exists = [](const std::string& file) {
        std::error_code ec;
        return std::filesystem::is_regular_file(file, ec);
    };
    // A pin takes precedence over a CA file, and a CA file over the default trust store; a file is
    // checked for existence first so that a missing one is reported with ENOENT rather than
    // OpenSSL's wording.
    if (!options_.pin.empty()) {
        if (!ParseTlsPin(options_.pin, &pinDigest_))
            return Fail(RemoteProblem::TlsFailed, "PIN " + options_.pin + " is not SHA256:<64 hex digits>");
    } else if (!options_.caFile.empty()) {
        if (!exists(options_.caFile)) return unusable(options_.caFile, std::strerror(ENOENT));
        if (::SSL_CTX_load_verify_locations(context_, options_.caFile.c_str(), nullptr) != 1)
            return unusable(options_.caFile, LibraryError());
    } else {
        ::SSL_CTX_set_default_verify_paths(context_);
    }
    ::SSL_CTX_set_verify(context_, SSL_VERIFY_PEER,
                         reinterpret_cast<int (*)(int, X509_STORE_CTX*)>(&TlsChannel::OnVerify));

    if (!options_.keyFile.empty() && options_.certFile.empty())
        return unusable(options_.keyFile, "the key's certificate is not set (--tls-cert, CERT_FILE)");
    if (!options_.certFile.empty()) {
        // Without a key file the key is read from the certificate file, one PEM holding both; any
        // group or other permission bit on it refuses the connection.
        const std::string key = options_.keyFile.empty() ? options_.certFile : options_.keyFile;
        struct stat st {};
        if (::stat(key.c_str(), &st) != 0) return unusable(key, std::strerror(errno));
        // As ssh does: a private key that others may read is no longer private.
        if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            return Fail(RemoteProblem::TlsKeyReadable, key + " (" + Mode(st.st_mode) + ")");
        if (!exists(options_.certFile)) return unusable(options_.certFile, std::strerror(ENOENT));
        if (::SSL_CTX_use_certificate_chain_file(context_, options_.certFile.c_str()) != 1)
            return unusable(options_.certFile, LibraryError());
        if (::SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1)
            return unusable(key, LibraryError());
        if (::SSL_CTX_check_private_key(context_) != 1)
            return unusable(key, "the key does not belong to the certificate " + options_.certFile);
    }

    ssl_ = ::SSL_new(context_);
    if (ssl_ == nullptr) return Fail(RemoteProblem::TlsFailed, LibraryError());
    SSL_set_app_data(ssl_, this);
    // Drops an IPv6 zone ("fe80::1%eth0" becomes "fe80::1") and the trailing dot of an absolute
    // name ("panel." becomes "panel"); a lone "." is kept. The in6_addr is large enough for either
    // address family.
    std::string host = address.host.substr(0, address.host.find('%'));
    if (host.size() > 1 && host.back() == '.') host.pop_back();
    in6_addr ip{};
    const bool isAddress =
        ::inet_pton(AF_INET, host.c_str(), &ip) == 1 || ::inet_pton(AF_INET6, host.c_str(), &ip) == 1;
    X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl_);
    ::X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address gets only an IP check and no SNI, which carries names only; with a pin neither
    // name nor address is checked, matching OnVerify, but SNI is still sent.
    if (isAddress) {
        if (pinDigest_.empty()) ::X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        if (pinDigest_.empty()) ::SSL_set1_host(ssl_, host.c_str());
        SSL_set_tlsext_host_name(ssl_, host.c_str());
    }
    return true;
}

bool TlsChannel::Start(int fd, const RemotePortAddress& address, const TlsOptions& options,
                       std::uint64_t deadlineMs) {
    // options_ must be stored before SetUpContext reads it, and the error queue is cleared so that
    // LibraryError reflects this handshake alone.
    options_ = options;
    address_ = address;
    ::ERR_clear_error();
    if (!SetUpContext(address)) return false;
    ::SSL_set_fd(ssl_, fd);
    for (;;) {
        ::ERR_clear_error();
        // Cleared so that an SSL_ERROR_SYSCALL with errno still 0 can be told apart as a closed
        // connection.
        errno = 0;
        const int r = ::SSL_connect(ssl_);
        if (r == 1) break;
        const int e = ::SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            const std::uint64_t now = clock_->Milliseconds();
            // The deadline is checked before each wait; the poll's result is ignored because the
            // next SSL_connect decides whether progress was made.
            if (now >= deadlineMs) return Fail(RemoteProblem::TlsNoHandshake, {});
            pollfd p{fd, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            clock_->Poll(&p, 1, static_cast<std::uint32_t>(deadlineMs - now));
            continue;
        }
        NoteFailure(e);
        return false;
    }
    certificate_ = Describe(::SSL_get0_peer_certificate(ssl_));
    return true;
}

// Verification findings win over everything else, then a client-certificate refusal, then a reply
// that is no TLS at all, then the library's words.
void TlsChannel::NoteFailure(int sslError) {
    const unsigned long e = ::ERR_peek_last_error();
    alert_ = LibraryError();
    if (alert_.empty() && sslError == SSL_ERROR_SYSCALL)
        alert_ = errno != 0 ? std::strerror(errno) : "the connection was closed";
    const ServerCertificate& c = verifyCertificate_;
    switch (verifyError_) {
    case 0: break;
    case -1: Fail(RemoteProblem::TlsPinMismatch, c.pin); return;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: Fail(RemoteProblem::TlsNameMismatch, c.names); return;
    case X509_V_ERR_CERT_HAS_EXPIRED: Fail(RemoteProblem::TlsExpired, c.notAfter); return;
    case X509_V_ERR_CERT_NOT_YET_VALID: Fail(RemoteProblem::TlsNotYetValid, c.notBefore); return;
    default: {
        std::string detail = c.issuer;
        // Issuer and subject are compared as display text, so a certificate naming itself as
        // issuer is reported as self-signed.
        if (c.issuer == c.subject) detail += ", self-signed";
        Fail(RemoteProblem::TlsUntrusted, detail);
        return;
    }
    }
    if (ExplainEarlyEnd()) return;
    if (e != 0 && NoTlsRecord(e)) {
        Fail(RemoteProblem::NotTls, alert_);
        return;
    }
    Fail(RemoteProblem::TlsFailed, alert_);
}

// Public so that the caller can also use it when the connection ends soon after the handshake;
// with a certificate offered, the alert (or "the connection was closed") becomes the detail.
bool TlsChannel::ExplainEarlyEnd() {
    if (certificateRequested_) {
        if (!HaveCertificate()) {
            Fail(RemoteProblem::TlsClientCertWanted, {});
        } else {
            Fail(RemoteProblem::TlsClientCertRejected, alert_.empty() ? "the connection was closed" : alert_);
        }
        return true;
    }
    return false;
}

ssize_t TlsChannel::Receive(char* buffer, std::size_t count) {
    ::ERR_clear_error();
    errno = 0;
    const int r = ::SSL_read(ssl_, buffer, static_cast<int>(count));
    if (r > 0) {
        receivedAnything_ = true;
        return r;
    }
    const int e = ::SSL_get_error(ssl_, r);
    switch (e) {
    case SSL_ERROR_WANT_READ:
    // WANT_WRITE can also come up during a read, for instance when keys are updated; both mean
    // nothing can be had now.
    case SSL_ERROR_WANT_WRITE: errno = EAGAIN; return -1;
    case SSL_ERROR_ZERO_RETURN: return 0;
    // A syscall error with errno 0, like OpenSSL 3's unexpected-EOF reason below, is treated as
    // the server's end and returns 0 instead of a failure.
    case SSL_ERROR_SYSCALL:
        if (errno == 0) return 0;
        alert_ = std::strerror(errno);
        return -1;
    default: {
        const unsigned long code = ::ERR_peek_last_error();
        if (ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return 0;
        alert_ = LibraryError();
        errno = EPROTO;
        return -1;
    }
    }
}

ssize_t TlsChannel::Send(const char* buffer, std::size_t count) {
    ::ERR_clear_error();
    errno = 0;
    const int r = ::SSL_write(ssl_, buffer, static_cast<int>(count));
    if (r > 0) return r;
    const int e = ::SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        errno = EAGAIN;
        return -1;
    }
    // A syscall failure with errno set keeps that errno; every other failure is reported as EPIPE
    // with the library's words kept in alert_.
    if (e != SSL_ERROR_SYSCALL || errno == 0) {
        alert_ = LibraryError();
        errno = EPIPE;
    }
    return -1;
}

// Sends close_notify once and ignores the result, so a peer that is already gone does not hold up
// closing.
void TlsChannel::Shutdown() {
    if (ssl_ != nullptr) {
        ::ERR_clear_error();
        ::SSL_shutdown(ssl_);
    }
}

std::string TlsChannel::Protocol() const {
    // Empty before SetUpContext has made the connection; afterwards for example "TLSv1.3,
    // TLS_AES_256_GCM_SHA384".
    if (ssl_ == nullptr) return {};
    return std::string(::SSL_get_version(ssl_)) + ", " + ::SSL_get_cipher_name(ssl_);
}

std::optional<SeenCertificate> LastSeenCertificate() {
    // Returns a copy taken under the lock, so the caller never holds a reference into the shared
    // slot.
    std::lock_guard lock(SeenMutex());
    return Seen();
}

void RememberSeenCertificate(const SeenCertificate& seen) {
    std::lock_guard lock(SeenMutex());
    Seen() = seen;
}

}  // namespace tarnwick
