// The GnuTLS functions that the statically linked qpdf calls for its cryptography (encrypted
// PDFs, MD5 file identifiers), defined here so that GnuTLS, with the stack it brings, is
// opened only when one of them is first called: a program that just reads unencrypted
// drawings starts without it. Each forwards to GnuTLS's own function of the version qpdf was
// built against. When GnuTLS cannot be opened, the calls fail the way GnuTLS reports a failed
// initialisation, qpdf raises its error, and gnutls_strerror says what is missing.
#include <dlfcn.h>

// Hidden: qpdf, linked into the same program, binds to these, while a GnuTLS that another
// library of the program loads keeps its own functions for itself.
#pragma GCC visibility push(hidden)
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#pragma GCC visibility pop

namespace {

constexpr const char* kLibrary = "libgnutls.so.30";
constexpr const char* kVersion = "GNUTLS_3_4";
constexpr const char* kMissing = "加密组件无法加载（libgnutls.so.30）。请重新安装程序。";

struct Api {
    decltype(&gnutls_cipher_init) cipher_init = nullptr;
    decltype(&gnutls_cipher_encrypt2) cipher_encrypt2 = nullptr;
    decltype(&gnutls_cipher_decrypt2) cipher_decrypt2 = nullptr;
    decltype(&gnutls_cipher_deinit) cipher_deinit = nullptr;
    decltype(&gnutls_cipher_get_key_size) cipher_get_key_size = nullptr;
    decltype(&gnutls_hash_init) hash_init = nullptr;
    decltype(&gnutls_hash) hash = nullptr;
    decltype(&gnutls_hash_deinit) hash_deinit = nullptr;
    decltype(&gnutls_rnd) rnd = nullptr;
    decltype(&gnutls_strerror) strerror = nullptr;
    bool complete() const {
        return cipher_init && cipher_encrypt2 && cipher_decrypt2 && cipher_deinit && cipher_get_key_size &&
               hash_init && hash && hash_deinit && rnd && strerror;
    }
};

template <class F>
void bind(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlvsym(lib, name, kVersion));
}

// Opened once; all of the functions or none.
const Api& api() {
    static const Api loaded = [] {
        Api a;
        void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!lib) return a;
        bind(lib, "gnutls_cipher_init", a.cipher_init);
        bind(lib, "gnutls_cipher_encrypt2", a.cipher_encrypt2);
        bind(lib, "gnutls_cipher_decrypt2", a.cipher_decrypt2);
        bind(lib, "gnutls_cipher_deinit", a.cipher_deinit);
        bind(lib, "gnutls_cipher_get_key_size", a.cipher_get_key_size);
        bind(lib, "gnutls_hash_init", a.hash_init);
        bind(lib, "gnutls_hash", a.hash);
        bind(lib, "gnutls_hash_deinit", a.hash_deinit);
        bind(lib, "gnutls_rnd", a.rnd);
        bind(lib, "gnutls_strerror", a.strerror);
        return a.complete() ? a : Api{};
    }();
    return loaded;
}

}  // namespace

int gnutls_cipher_init(gnutls_cipher_hd_t* handle, gnutls_cipher_algorithm_t cipher, const gnutls_datum_t* key,
                       const gnutls_datum_t* iv) {
    const Api& a = api();
    return a.cipher_init ? a.cipher_init(handle, cipher, key, iv) : GNUTLS_E_CRYPTO_INIT_FAILED;
}

int gnutls_cipher_encrypt2(gnutls_cipher_hd_t handle, const void* text, size_t textlen, void* ciphertext,
                           size_t ciphertextlen) {
    const Api& a = api();
    return a.cipher_encrypt2 ? a.cipher_encrypt2(handle, text, textlen, ciphertext, ciphertextlen)
                             : GNUTLS_E_CRYPTO_INIT_FAILED;
}

int gnutls_cipher_decrypt2(gnutls_cipher_hd_t handle, const void* ciphertext, size_t ciphertextlen, void* text,
                           size_t textlen) {
    const Api& a = api();
    return a.cipher_decrypt2 ? a.cipher_decrypt2(handle, ciphertext, ciphertextlen, text, textlen)
                             : GNUTLS_E_CRYPTO_INIT_FAILED;
}

void gnutls_cipher_deinit(gnutls_cipher_hd_t handle) {
    const Api& a = api();
    if (a.cipher_deinit) a.cipher_deinit(handle);
}

size_t gnutls_cipher_get_key_size(gnutls_cipher_algorithm_t algorithm) {
    const Api& a = api();
    return a.cipher_get_key_size ? a.cipher_get_key_size(algorithm) : 0;
}

int gnutls_hash_init(gnutls_hash_hd_t* dig, gnutls_digest_algorithm_t algorithm) {
    const Api& a = api();
    return a.hash_init ? a.hash_init(dig, algorithm) : GNUTLS_E_CRYPTO_INIT_FAILED;
}

int gnutls_hash(gnutls_hash_hd_t handle, const void* text, size_t textlen) {
    const Api& a = api();
    return a.hash ? a.hash(handle, text, textlen) : GNUTLS_E_CRYPTO_INIT_FAILED;
}

void gnutls_hash_deinit(gnutls_hash_hd_t handle, void* digest) {
    const Api& a = api();
    if (a.hash_deinit) a.hash_deinit(handle, digest);
}

int gnutls_rnd(gnutls_rnd_level_t level, void* data, size_t len) {
    const Api& a = api();
    return a.rnd ? a.rnd(level, data, len) : GNUTLS_E_CRYPTO_INIT_FAILED;
}

const char* gnutls_strerror(int error) {
    const Api& a = api();
    return a.strerror ? a.strerror(error) : kMissing;
}
