#pragma once
// Why a connection to a device server's port could not be made, or ended.
namespace tarnwick {

enum class RemoteProblem {
    None,
    HostNotFound,      // the resolver knows no such host
    Refused,           // nothing listens on the port
    NoAnswer,          // the connection was not answered in time
    NoComPortOption,   // a Telnet server without RFC 2217, or a port that says nothing at all
    NotRfc2217,        // the server greeted with text that is no Telnet (ssh, a web proxy, …)
    Busy,              // the server serves another client and said so, or closed at once
    BinaryRefused,     // the server refused Telnet's binary mode
    BinaryUnanswered,  // the server agreed to COM-PORT-OPTION but never answered BINARY
    SetupRefused,      // the server did not take a line setting
    Dropped,           // the connection ended while in use
    // The TLS kinds (rfc2217+tls://, and a plain name that reaches a TLS port).
    TlsAnswered,          // rfc2217:// to a port that answers in TLS
    TlsReset,             // rfc2217:// to a port that reset the connection at the Telnet bytes
    NotTls,               // rfc2217+tls:// to a port that does not speak TLS
    TlsNoHandshake,       // rfc2217+tls:// to a port that stays silent
    TlsUntrusted,         // the server's certificate is not trusted; detail: its issuer
    TlsNameMismatch,      // the certificate is for other names; detail: the names
    TlsExpired,           // detail: when it expired
    TlsNotYetValid,       // detail: from when it is valid
    TlsPinMismatch,       // detail: the pin of the certificate the server showed
    TlsClientCertWanted,  // the server asks for a client certificate and none is set
    TlsClientCertRejected,// the server rejected ours; detail: its alert
    TlsKeyReadable,       // our key file can be read by others; detail: the file and its mode
    TlsFileUnusable,      // a CA, certificate or key file cannot be used; detail: file and why
    TlsFailed,            // any other TLS failure; detail: OpenSSL's words
};

}  // namespace tarnwick
