/*
 * Converts between raw bytes and base64url text by regrouping 24 bits at a time: three bytes
 * become four characters of six bits each. Encoding leaves the padding off; decoding puts it back
 * first, so both padded and unpadded text can be read. Malformed text raises ValueError and yields
 * no partial result.
 */
#include "updater/b64url.hpp"

#include "util/errors.hpp"

namespace kv::b64url {

namespace {
// The position of a character is its six-bit value, so the order must match value_of.
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverse of ALPHABET that also takes the standard base64 signs for 62 and 63. Returns -1 for
// anything else.
int value_of(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-' || c == '+') return 62;
    if (c == '_' || c == '/') return 63;
    return -1;
}
}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to unsigned char matter: where char is signed, a byte from 0x80 up would
        // spread its sign bits over the other two.
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One left-over byte gives two characters, the low four bits of the second being zero: "A"
    // (0x41) becomes "QQ". Two left-over bytes give three.
    if (rest == 1) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
    } else if (rest == 2) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
    }
    return out;
}

std::string decode(std::string_view text) {
    std::string s(text);
    while (s.size() % 4 != 0) s += '=';
    std::string out;
    out.reserve(s.size() / 4 * 3);
    for (std::size_t g = 0; g < s.size(); g += 4) {
        bool final_group = g + 4 == s.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            unsigned char c = static_cast<unsigned char>(s[g + k]);
            if (c >= 0x80) throw ValueError("base64 文字里有非 ASCII 字符");
            if (c == '=') {
                // Padding may stand only in the last two places of the last group. A lone final
                // character is padded to three "=" and fails here, since its second place is
                // already padding.
                if (!final_group || k < 2) throw ValueError("base64 文字的填充不对");
                v[k] = 0;
                ++pad;
                continue;
            }
            // A character after an "=" within the same group is refused.
            if (pad) throw ValueError("base64 文字的填充不对");
            v[k] = value_of(c);
            if (v[k] < 0) throw ValueError("base64 文字里有不认识的字符");
        }
        unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>((n >> 16) & 0xFF);
        // Each "=" drops one output byte: "QQ==" has two and yields only 0x41.
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

}  // namespace kv::b64url
