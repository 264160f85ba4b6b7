// Ed25519 keys on OpenSSL: verifying with a raw public key, and the private key of the
// release tools (read from PEM, or made anew in tests). The private key is never written
// anywhere by this module.
#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace kv::updater {

// True when sig (64 bytes) is a valid signature of msg under the raw 32-byte public key.
// Any defect (wrong lengths, bad key) gives false.
bool ed25519_verify(std::string_view pub32, std::string_view msg, std::string_view sig);

class SigningKey {
public:
    // Reads a PEM private key; throws ValueError ("私钥读不出来") when it is not an Ed25519 key.
    static SigningKey from_pem(std::string_view pem);
    // A new random key pair.
    static SigningKey generate();
    // The raw public key in standard base64 (44 characters).
    std::string public_b64() const;
    // The 64-byte signature of msg. Throws kv::Error when signing fails.
    std::string sign(std::string_view msg) const;
    // The private key as PEM (tests only write it into private temporary folders).
    std::string to_pem() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Standard base64 with padding, and its decoding (ValueError on bad text).
std::string b64_standard(std::string_view bytes);

}  // namespace kv::updater
