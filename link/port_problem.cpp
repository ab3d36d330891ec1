/*
 * Turns the reasons a local or remote serial port could not be used, and the state of an encrypted
 * or plain connection, into user text. Each function picks a string-table text by number and fills
 * its placeholders through FormatText, in the order of the list it passes. Host and port go in as
 * text and a 64-bit integer. Details from the system, the server or the TLS library are appended
 * in brackets by WithDetail, built into the text, or left out, depending on the case.
 */
#include "link/port_problem.h"

#include "app/message_format.h"
#include "app/string_table.h"

namespace tarnwick {
namespace {

// String-table numbers; each text's placeholder count must match the list that a function below
// passes for it.
constexpr unsigned kTextPortLine = 11350;
constexpr unsigned kTextMissing = 11351;
constexpr unsigned kTextAccessDenied = 11352;
constexpr unsigned kTextHeldByFlock = 11353;
constexpr unsigned kTextExclusiveMode = 11354;
constexpr unsigned kTextLockFile = 11355;
constexpr unsigned kTextSystem = 11356;
constexpr unsigned kTextHostNotFound = 11357;
constexpr unsigned kTextRefused = 11358;
constexpr unsigned kTextNoAnswer = 11359;
constexpr unsigned kTextNoComPortOption = 11360;
constexpr unsigned kTextBusy = 11361;
constexpr unsigned kTextSetupRefused = 11362;
constexpr unsigned kTextDropped = 11363;
constexpr unsigned kTextBadAddress = 11364;
constexpr unsigned kTextServerSaid = 11365;
constexpr unsigned kTextNotRfc2217 = 11366;
constexpr unsigned kTextBinaryRefused = 11367;
constexpr unsigned kTextBinaryUnanswered = 11368;
constexpr unsigned kTextTlsAnswered = 11369;
constexpr unsigned kTextTlsReset = 11370;
constexpr unsigned kTextNotTls = 11371;
constexpr unsigned kTextTlsUntrusted = 11372;
constexpr unsigned kTextTlsNameMismatch = 11373;
constexpr unsigned kTextTlsExpired = 11374;
constexpr unsigned kTextTlsNotYetValid = 11375;
constexpr unsigned kTextTlsPinMismatch = 11376;
constexpr unsigned kTextTlsClientCertWanted = 11377;
constexpr unsigned kTextTlsClientCertRejected = 11378;
constexpr unsigned kTextTlsKeyReadable = 11379;
constexpr unsigned kTextTlsFileUnusable = 11380;
constexpr unsigned kTextTlsFailed = 11381;
constexpr unsigned kTextEncrypted = 11382;
constexpr unsigned kTextNotEncrypted = 11383;
constexpr unsigned kTextPurgeUnacknowledged = 11384;
constexpr unsigned kTextReceiveTimeout = 11385;
constexpr unsigned kTextTrustStore = 11386;
constexpr unsigned kTextCaFile = 11387;
constexpr unsigned kTextPin = 11388;

// The system's or the server's own words, in brackets behind the reason.
std::string WithDetail(std::string text, const std::string& detail) {
    // An empty detail adds nothing, so no empty brackets appear.
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

// The address as a URL of the other scheme, for a refusal that suggests it.
std::string UrlOf(const RemotePortAddress& address, bool tls) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return std::string(tls ? "rfc2217+tls://" : "rfc2217://") + (v6 ? "[" : "") + address.host + (v6 ? "]" : "") +
           ":" + std::to_string(address.port);
}

}  // namespace

std::string LocalProblemText(LocalProblem problem, const std::string& detail) {
    switch (problem) {
    // Only LockFile and System use the detail; the other cases ignore it.
    case LocalProblem::Missing: return Text(kTextMissing);
    case LocalProblem::AccessDenied: return Text(kTextAccessDenied);
    case LocalProblem::HeldByFlock: return Text(kTextHeldByFlock);
    case LocalProblem::ExclusiveMode: return Text(kTextExclusiveMode);
    case LocalProblem::LockFile: return FormatText(Text(kTextLockFile), {detail});
    case LocalProblem::System: return FormatText(Text(kTextSystem), {detail});
    }
    // Reached only for a value outside the enumerators, and gives an empty string.
    return {};
}

std::string RemoteProblemText(RemoteProblem problem, const RemotePortAddress& address,
                              const std::string& detail) {
    const std::string& host = address.host;
    // Widened so the port goes into FormatText as a 64-bit integer.
    const std::int64_t port = address.port;
    switch (problem) {
    // No problem gives no text.
    case RemoteProblem::None: return {};
    case RemoteProblem::HostNotFound: return WithDetail(FormatText(Text(kTextHostNotFound), {host}), detail);
    case RemoteProblem::Refused: return FormatText(Text(kTextRefused), {host, port});
    case RemoteProblem::NoAnswer: return WithDetail(FormatText(Text(kTextNoAnswer), {host, port}), detail);
    case RemoteProblem::SetupRefused:
        return FormatText(Text(kTextSetupRefused), {host, port, detail});
    case RemoteProblem::Dropped: return FormatText(Text(kTextDropped), {host, port});
    case RemoteProblem::NotRfc2217: return FormatText(Text(kTextNotRfc2217), {host, port, detail});
    case RemoteProblem::BinaryRefused: return FormatText(Text(kTextBinaryRefused), {host, port});
    case RemoteProblem::BinaryUnanswered: return FormatText(Text(kTextBinaryUnanswered), {host, port});
    // TlsAnswered and TlsReset put the rfc2217+tls URL of the same address into the text; NotTls
    // and TlsNoHandshake put the plain rfc2217 URL there instead.
    case RemoteProblem::TlsAnswered: return FormatText(Text(kTextTlsAnswered), {host, port, UrlOf(address, true)});
    case RemoteProblem::TlsReset: return FormatText(Text(kTextTlsReset), {host, port, UrlOf(address, true)});
    case RemoteProblem::NotTls:
    case RemoteProblem::TlsNoHandshake:
        return WithDetail(FormatText(Text(kTextNotTls), {host, port, UrlOf(address, false)}), detail);
    case RemoteProblem::TlsUntrusted: return FormatText(Text(kTextTlsUntrusted), {host, port, detail});
    case RemoteProblem::TlsNameMismatch:
        // The last argument is the host up to its first '%': fe80::1%eth0 gives fe80::1, and a
        // host without '%' is passed whole.
        return FormatText(Text(kTextTlsNameMismatch), {host, port, detail, host.substr(0, host.find('%'))});
    case RemoteProblem::TlsExpired: return FormatText(Text(kTextTlsExpired), {host, port, detail});
    case RemoteProblem::TlsNotYetValid: return FormatText(Text(kTextTlsNotYetValid), {host, port, detail});
    case RemoteProblem::TlsPinMismatch: return FormatText(Text(kTextTlsPinMismatch), {host, port, detail});
    case RemoteProblem::TlsClientCertWanted: return FormatText(Text(kTextTlsClientCertWanted), {host, port});
    case RemoteProblem::TlsClientCertRejected:
        return FormatText(Text(kTextTlsClientCertRejected), {host, port, detail});
    case RemoteProblem::TlsKeyReadable: return FormatText(Text(kTextTlsKeyReadable), {detail});
    case RemoteProblem::TlsFileUnusable: {
        // "file: why": the file in the text, OpenSSL's or the system's words behind.
        const std::size_t colon = detail.find(": ");
        // For "client.pem: No such file or directory" the text names client.pem and brackets the
        // rest; without ": " the whole detail is taken as the file, and no bracket follows.
        return WithDetail(FormatText(Text(kTextTlsFileUnusable), {detail.substr(0, colon)}),
                          colon == std::string::npos ? std::string() : detail.substr(colon + 2));
    }
    case RemoteProblem::TlsFailed: return FormatText(Text(kTextTlsFailed), {host, port, detail});
    case RemoteProblem::NoComPortOption:
    case RemoteProblem::Busy: {
        // Busy and NoComPortOption share one shape: the server's own text is appended as a further
        // sentence only when it sent one.
        std::string text = FormatText(
            Text(problem == RemoteProblem::Busy ? kTextBusy : kTextNoComPortOption), {host, port});
        if (!detail.empty()) text += FormatText(Text(kTextServerSaid), {detail});
        return text;
    }
    }
    // The same empty result for a value outside the enumerators.
    return {};
}

std::string EncryptedConnectionText(const RemotePortAddress& address, const std::string& protocol,
                                    const std::string& subject, const std::string& validUntil,
                                    const std::string& caFile, bool pinned) {
    // A pin wins over a CA file, and a named CA file wins over the system trust store.
    const std::string checkedBy = pinned                ? Text(kTextPin)
                                  : caFile.empty() ? Text(kTextTrustStore)
                                                   : FormatText(Text(kTextCaFile), {caFile});
    return FormatText(Text(kTextEncrypted),
                      {address.host, std::int64_t{address.port}, protocol, subject, validUntil, checkedBy});
}

// The same host-and-port form as the encrypted text, for a connection without TLS.
std::string UnencryptedConnectionText(const RemotePortAddress& address) {
    return FormatText(Text(kTextNotEncrypted), {address.host, std::int64_t{address.port}});
}

std::string PurgeUnacknowledgedText(const RemotePortAddress& address) {
    return FormatText(Text(kTextPurgeUnacknowledged), {address.host, std::int64_t{address.port}});
}

// The timeout goes in as milliseconds, converted to a signed 64-bit integer.
std::string RemoteReceiveTimeoutText(const RemotePortAddress& address, std::uint64_t ms) {
    return FormatText(Text(kTextReceiveTimeout),
                      {address.host, std::int64_t{address.port}, static_cast<std::int64_t>(ms)});
}

std::string BadAddressText(const std::string& why) { return FormatText(Text(kTextBadAddress), {why}); }

// Three placeholders filled in this order: port name, device, reason.
std::string PortProblemLine(const std::string& portName, const std::string& device,
                            const std::string& reason) {
    return FormatText(Text(kTextPortLine), {portName, device, reason});
}

}  // namespace tarnwick
