/*
 * Reads the four TLS settings from the profile section TLS and lays this run's overrides over
 * them, writes them back, and converts certificate pins between text and their 32-byte digest. The
 * overrides live in a function-local static behind a function-local mutex, so SetTlsOverrides and
 * CurrentTlsOptions may be called from different threads. ParseTlsPin accepts a case-insensitive
 * "sha256:" prefix with the digest in hex or base64, and TlsPinText writes uppercase
 * colon-separated hex.
 */
#include "link/tls_options.h"

#include <cctype>
#include <mutex>

#include "app/settings.h"

namespace tarnwick {
namespace {

constexpr char kSection[] = "TLS";

std::mutex& OverridesMutex() {
    static std::mutex mutex;
    return mutex;
}
TlsOverrides& Overrides() {
    static TlsOverrides overrides;
    return overrides;
}

// Colons are dropped wherever they stand, so "AB:CD:…" and "ABCD…" both pass; exactly 64 hex
// digits, in either case, give the 32 bytes, and nothing is written to out on failure.
bool FromHex(const std::string& text, std::string* out) {
    std::string hex;
    for (char c : text)
        if (c != ':') hex += c;
    if (hex.size() != 64) return false;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    *out = bytes;
    return true;
}

bool FromBase64(std::string text, std::string* out) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    while (!text.empty() && text.back() == '=') text.pop_back();
    // After trailing '=' is stripped, 43 characters carry 258 bits: 32 whole bytes plus 2 leftover
    // bits that are ignored; the usual 44-character form with one '=' lands here.
    if (text.size() != 43) return false;
    std::string bytes;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        const std::size_t at = kAlphabet.find(c);
        if (at == std::string::npos) return false;
        value = (value << 6) | static_cast<unsigned>(at);
        bits += 6;
        // Once 8 or more bits are pending, the byte just above the still-pending bits is taken;
        // bits shifted out of the top of value are already emitted.
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    if (bytes.size() != 32) return false;
    *out = bytes;
    return true;
}

}  // namespace

TlsOptions CurrentTlsOptions() {
    TlsOptions options{GetProfileString(kSection, "CA_FILE", ""), GetProfileString(kSection, "PIN", ""),
                       GetProfileString(kSection, "CERT_FILE", ""), GetProfileString(kSection, "KEY_FILE", "")};
    std::lock_guard lock(OverridesMutex());
    const TlsOverrides& o = Overrides();
    // An engaged override wins even when it holds an empty string, so a run can blank a stored
    // value.
    if (o.caFile) options.caFile = *o.caFile;
    if (o.pin) options.pin = *o.pin;
    if (o.certFile) options.certFile = *o.certFile;
    if (o.keyFile) options.keyFile = *o.keyFile;
    return options;
}

void SetTlsOverrides(const TlsOverrides& overrides) {
    std::lock_guard lock(OverridesMutex());
    Overrides() = overrides;
}

void StoreTlsOptions(const TlsOptions& options) {
    WriteProfileString(kSection, "CA_FILE", options.caFile);
    WriteProfileString(kSection, "PIN", options.pin);
    WriteProfileString(kSection, "CERT_FILE", options.certFile);
    WriteProfileString(kSection, "KEY_FILE", options.keyFile);
}

bool ParseTlsPin(const std::string& pin, std::string* digest) {
    constexpr char kPrefix[] = "sha256:";
    // sizeof kPrefix is 8, counting the terminator, so the pin needs the 7-character prefix plus
    // at least one more character.
    if (pin.size() < sizeof kPrefix) return false;
    for (std::size_t i = 0; i + 1 < sizeof kPrefix; ++i)
        if (std::tolower(static_cast<unsigned char>(pin[i])) != kPrefix[i]) return false;
    const std::string value = pin.substr(sizeof kPrefix - 1);
    std::string bytes;
    // Hex is tried first and base64 only if it fails; either one fills bytes with exactly 32
    // bytes.
    if (!FromHex(value, &bytes) && !FromBase64(value, &bytes)) return false;
    // A null digest only checks the form.
    if (digest) *digest = bytes;
    return true;
}

// Each byte becomes two uppercase hex digits with colons between them: a 32-byte digest gives
// "SHA256:" and 95 characters, and an empty digest gives "SHA256:" alone.
std::string TlsPinText(const std::string& digest) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = "SHA256:";
    for (std::size_t i = 0; i < digest.size(); ++i) {
        if (i > 0) text += ':';
        const auto b = static_cast<unsigned char>(digest[i]);
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

}  // namespace tarnwick
