// Picture files and encoders on libvips.
#pragma once
#include <filesystem>
#include <vector>

#include "pdfio.hpp"

namespace kv::imageio {

// Writes the picture to `out` in the format its suffix names (".png", ".jpg", ".tif", ...).
void save_file(const kv::pdfio::Image& img, const std::filesystem::path& out);
// PNG at the given zlib level; JPEG at the given quality (RGB or grey as the picture is).
std::vector<uint8_t> png_bytes(const kv::pdfio::Image& img, int compression = 6);
std::vector<uint8_t> jpeg_bytes(const kv::pdfio::Image& img, int quality);
// Checks that the picture is 8-bit grey or RGB with the pixel count its size needs.
void check_image(const kv::pdfio::Image& img);

}  // namespace kv::imageio
