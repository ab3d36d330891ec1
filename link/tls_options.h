#pragma once
// What a TLS connection to a device server (rfc2217+tls://) checks and
// presents: the settings' section TLS (CA_FILE, PIN, CERT_FILE, KEY_FILE),
// each overridden for one run by the console's --tls-ca, --tls-pin,
// --tls-cert and --tls-key.
#include <optional>
#include <string>

namespace tarnwick {

struct TlsOptions {
    std::string caFile;    // empty: the system's trust store
    std::string pin;       // "SHA256:…": exactly that server certificate, instead of a CA
    std::string certFile;  // our certificate (chain), shown when the server asks
    std::string keyFile;   // its private key; empty: in certFile
};

// The settings with this run's overrides.
TlsOptions CurrentTlsOptions();
// For this run only; an empty optional leaves the setting's value.
struct TlsOverrides {
    std::optional<std::string> caFile, pin, certFile, keyFile;
};
void SetTlsOverrides(const TlsOverrides& overrides);
// Stores the four values in the settings (the interface settings dialog).
void StoreTlsOptions(const TlsOptions& options);

// Whether a pin is written as one: "SHA256:" and the certificate's SHA-256
// in hexadecimal (colons between the bytes allowed, as openssl prints it) or
// in base64; the 32 bytes in *digest.
bool ParseTlsPin(const std::string& pin, std::string* digest = nullptr);
// The pin of a certificate's digest, as openssl x509 -fingerprint prints it.
std::string TlsPinText(const std::string& digest);

}  // namespace tarnwick
