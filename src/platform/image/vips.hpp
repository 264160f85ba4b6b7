// Picture files and encoders on libvips.
#pragma once
#include <filesystem>
#include <vector>

#include "pdfio/page_model.hpp"

namespace kv::imageio {

using kv::pdfio::Image;
using kv::pdfio::PaperSize;

// Every frame of a picture file, upright and in 8-bit grey or RGB, with its paper size (from
// the stored resolution, or scaled to A3 without one). FileNotFoundError for a missing file;
// ValueError for a file that is no picture it reads, or beyond the pixel limits.
std::vector<std::pair<Image, PaperSize>> load_file(const std::filesystem::path& src);

// Writes the picture to `out` in the format its suffix names (".png", ".jpg", ".tif", ...).
void save_file(const kv::pdfio::Image& img, const std::filesystem::path& out);
// PNG at the given zlib level; JPEG at the given quality (RGB or grey as the picture is).
std::vector<uint8_t> png_bytes(const kv::pdfio::Image& img, int compression = 6);
std::vector<uint8_t> jpeg_bytes(const kv::pdfio::Image& img, int quality);
// Checks that the picture is 8-bit grey or RGB with the pixel count its size needs.
void check_image(const kv::pdfio::Image& img);

}  // namespace kv::imageio
