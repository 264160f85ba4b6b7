/*
 * Hashes a byte stream that arrives in pieces of any size. add() cuts it into 64-byte blocks and
 * block() folds each one into the five words of h_, while a tail shorter than a block waits in
 * buf_ with used_ as its length. hex() sends its padding through add() as well, so it alters the
 * same state it reads.
 */
#include "util/sha1.hpp"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {
constexpr std::uint32_t rotl(std::uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }
}  // namespace

Sha1::Sha1() : h_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u}, buf_{} {}

void Sha1::block(const std::uint8_t* p) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) |
               (std::uint32_t{p[4 * i + 2]} << 8) | std::uint32_t{p[4 * i + 3]};
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999u;
        else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1u;
        else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
        else f = b ^ c ^ d, k = 0xCA62C1D6u;
        const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d, d = c, c = rotl(b, 30), b = a, a = t;
    }
    h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e;
}

void Sha1::add(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    total_ += n;
    if (used_) {
        const std::size_t take = std::min(n, sizeof buf_ - used_);
        std::memcpy(buf_ + used_, p, take);
        used_ += take, p += take, n -= take;
        // Still not a full block: all the input is in buf_ now and hashing waits for more.
        if (used_ < sizeof buf_) return;
        block(buf_);
        used_ = 0;
    }
    for (; n >= 64; p += 64, n -= 64) block(p);
    if (n) std::memcpy(buf_, p, n), used_ = n;
}

std::string Sha1::hex() {
    // Taken before padding, because add() counts the padding bytes in total_ too.
    const std::uint64_t bits = total_ * 8;
    const std::uint8_t one = 0x80, zero = 0;
    // A tail of 60 bytes becomes 61 with the marker, so zeros fill that block, used_ falls to 0,
    // and more zeros run to 56; the 8 length bytes then end the second block exactly.
    add(&one, 1);
    while (used_ != 56) add(&zero, 1);
    std::uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    add(len, 8);
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(40);
    for (std::uint32_t v : h_)
        for (int s = 28; s >= 0; s -= 4) out += digits[(v >> s) & 0xF];
    return out;
}

std::string sha1_hex(std::string_view bytes) {
    Sha1 s;
    s.add(bytes.data(), bytes.size());
    return s.hex();
}

}  // namespace kv
