// What the replace_loop program writes: generation g of file k (0 or 1) is "gen <g>\n", a
// filler whose length depends on g and k, and "end <g>\n", so that a test can tell a whole
// file of one generation from anything else.
#pragma once
#include <optional>
#include <string>

namespace kvtest {

inline std::string generation_content(long g, int k) {
    std::string s = "gen " + std::to_string(g) + "\n";
    s.append(1000 + static_cast<std::size_t>((g * 7919 + k * 104729) % 300000), 'x');
    return s + "end " + std::to_string(g) + "\n";
}

// The generation of a whole file, none for anything else.
inline std::optional<long> generation_of(const std::string& bytes, int k) {
    if (bytes.rfind("gen ", 0) != 0) return std::nullopt;
    const std::size_t nl = bytes.find('\n');
    if (nl == std::string::npos || nl > 24) return std::nullopt;
    long g = 0;
    try {
        g = std::stol(bytes.substr(4, nl - 4));
    } catch (...) {
        return std::nullopt;
    }
    if (bytes != generation_content(g, k)) return std::nullopt;
    return g;
}

}  // namespace kvtest
