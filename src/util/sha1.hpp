// SHA-1 of a byte stream (FIPS 180-4), as 40 lowercase hex digits: the identity of files in
// projects and template stores. No cryptographic use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

class Sha1 {
public:
    Sha1();
    void add(const void* data, std::size_t n);
    // The digest of everything added; the object is spent afterwards.
    std::string hex();

private:
    void block(const std::uint8_t* p);
    std::uint32_t h_[5];
    std::uint8_t buf_[64];
    std::size_t used_ = 0;
    std::uint64_t total_ = 0;
};

std::string sha1_hex(std::string_view bytes);

}  // namespace kv
