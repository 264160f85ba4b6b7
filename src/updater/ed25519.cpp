/*
 * Wraps OpenSSL's one-shot Ed25519 calls for checking signatures, making them, and moving keys in
 * and out of PEM and base64. Verification needs only raw bytes and reports every failure as false,
 * while the SigningKey operations throw. A SigningKey comes from from_pem or generate; one built
 * by default holds no key and must not be used for signing or export.
 */
#include "updater/ed25519.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "updater/b64url.hpp"
#include "util/errors.hpp"

namespace kv::updater {

// Owns the OpenSSL key. Copies of a SigningKey share one Impl, so the key is freed once, with the
// last copy.
struct SigningKey::Impl {
    EVP_PKEY* key = nullptr;
    ~Impl() { EVP_PKEY_free(key); }
};

namespace {
struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;
}  // namespace

bool ed25519_verify(std::string_view pub32, std::string_view msg, std::string_view sig) {
    if (pub32.size() != 32 || sig.size() != 64) return false;
    EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(pub32.data()), 32);
    if (!pk) return false;
    Ctx ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 does its own hashing; naming a digest makes the
    // init fail. Only a result of exactly 1 counts, since OpenSSL reports errors with 0 or
    // negative values.
    bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pk) == 1 &&
              EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                               reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
    EVP_PKEY_free(pk);
    return ok;
}

SigningKey SigningKey::from_pem(std::string_view pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) throw Error("内存不够，读不了私钥");
    EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // A readable key of another type, such as RSA, is refused as well. EVP_PKEY_free accepts null,
    // so one path covers both cases.
    if (!k || EVP_PKEY_get_id(k) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(k);
        throw ValueError("私钥读不出来：需要 PEM 格式的 Ed25519 私钥");
    }
    SigningKey s;
    s.impl_ = std::make_shared<Impl>();
    s.impl_->key = k;
    return s;
}

SigningKey SigningKey::generate() {
    EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!k) throw Error("生成 Ed25519 密钥失败");
    SigningKey s;
    s.impl_ = std::make_shared<Impl>();
    s.impl_->key = k;
    return s;
}

std::string SigningKey::public_b64() const {
    unsigned char raw[32];
    size_t n = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(impl_->key, raw, &n) != 1 || n != 32) throw Error("取不到公钥");
    return b64_standard(std::string_view(reinterpret_cast<char*>(raw), n));
}

std::string SigningKey::sign(std::string_view msg) const {
    Ctx ctx(EVP_MD_CTX_new());
    unsigned char sig[64];
    size_t n = sizeof sig;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) != 1 ||
        n != 64)
        throw Error("签名失败");
    return std::string(reinterpret_cast<char*>(sig), n);
}

std::string SigningKey::to_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) throw Error("内存不够");
    std::string out;
    if (PEM_write_bio_PrivateKey(bio, impl_->key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        long len = BIO_get_mem_data(bio, &data);
        // The memory belongs to the BIO, so it is copied before BIO_free. If writing failed, out
        // stays empty and the error is thrown after the BIO has been released.
        out.assign(data, static_cast<std::size_t>(len));
    }
    BIO_free(bio);
    if (out.empty()) throw Error("写不出私钥");
    return out;
}

std::string b64_standard(std::string_view bytes) {
    std::string s = b64url::encode(bytes);
    // The URL-safe alphabet differs from the standard one only in these two characters. Padding
    // then fills the last group of four: 32 bytes give 43 characters and one '='.
    for (char& c : s) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (s.size() % 4) s += '=';
    return s;
}

}  // namespace kv::updater
