// Picture files and encoders on libvips.
#pragma once
#include <filesystem>
#include <functional>
#include <vector>

#include "pdfio/page_model.hpp"

namespace kv::imageio {

using kv::pdfio::Image;
using kv::pdfio::PaperSize;

using kv::pdfio::PictureFrame;

// Receives one frame; answers false to stop before the next one.
using FrameFn = std::function<bool(PictureFrame&& frame)>;

// Hands every frame of a picture file to `each` in turn, upright and in 8-bit grey or RGB,
// with its paper size (from the stored resolution, or scaled to A3 without one). The frames
// are decoded one at a time, each straight into the picture handed over, so that a file
// costs the memory of its largest frame. Every frame's size is checked before any is decoded
// (MAX_IMAGE_PIXELS a frame, MAX_FILE_PIXELS and MAX_FRAMES a file). FileNotFoundError for a
// missing file; ValueError for a file that is no picture it reads, or beyond the limits;
// what `each` raises passes on.
void for_each_frame(const std::filesystem::path& src, const FrameFn& each);
// Every frame at once (for small pictures): for_each_frame collected.
std::vector<std::pair<Image, PaperSize>> load_file(const std::filesystem::path& src);

// Writes the picture to `out` in the format its suffix names (".png", ".jpg", ".tif", ...).
void save_file(const kv::pdfio::Image& img, const std::filesystem::path& out);
// PNG at the given zlib level; JPEG at the given quality (RGB or grey as the picture is, or
// RGB whatever it is with `as_rgb`: a grey picture is spread to three channels as it is encoded).
std::vector<uint8_t> png_bytes(const kv::pdfio::Image& img, int compression = 6);
std::vector<uint8_t> jpeg_bytes(const kv::pdfio::Image& img, int quality, bool as_rgb = false);
// Checks that the picture is 8-bit grey or RGB with the pixel count its size needs.
void check_image(const kv::pdfio::Image& img);

}  // namespace kv::imageio
