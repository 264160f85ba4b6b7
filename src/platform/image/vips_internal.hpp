// The picture module's entry point, shared by the module (libkv_imageio.so, built from
// vips.cpp on libvips) and the loader in load.cpp that opens it on first use.
#pragma once
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/image/vips.hpp"

namespace kv::imageio::detail {

// The loader refuses a module whose table is of another version.
inline constexpr int TABLE_VERSION = 3;
inline constexpr const char* MODULE_FILE = "libkv_imageio.so";
inline constexpr const char* TABLE_SYMBOL = "kv_imageio_table";

// The module's functions, with the meaning of those of the same names in vips.hpp.
struct Table {
    int version = TABLE_VERSION;
    void (*for_each_frame)(const std::filesystem::path& src, const FrameFn& each) = nullptr;
    void (*save_file)(const Image& img, const std::filesystem::path& out) = nullptr;
    std::vector<uint8_t> (*png_bytes)(const Image& img, int compression) = nullptr;
    std::vector<uint8_t> (*jpeg_bytes)(const Image& img, int quality, bool as_rgb) = nullptr;
    // Takes the image library's own (English) words for the last failure on the calling
    // thread, for the log ("" when it had none); the module has no log of its own.
    const char* (*last_detail)() = nullptr;
};

using TableFn = const Table* (*)();

}  // namespace kv::imageio::detail
