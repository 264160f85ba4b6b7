// Picture files on libvips: page pictures from JPEG, PNG, TIFF (every frame) and BMP files,
// and the PNG and JPEG encoders. Built into the picture module libkv_imageio.so, which exports
// only its function table; programs reach it through image_load.cpp.
#include "platform/image/vips_internal.hpp"

#include <vips/vips8>

#include <cmath>
#include <fstream>
#include <mutex>
#include <utility>

#include "util/errors.hpp"
#include "util/numfmt.hpp"

namespace kv::imageio {

namespace {

using vips::VImage;

void ensure_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (vips_init("kv_pdfio") != 0) throw kv::Error("图像库初始化失败");
    });
}

thread_local std::string last_detail_text;

// People read `text`; the image library's own (English) message is kept for the log, which
// the loader writes.
std::string logged(const std::string& text, const vips::VError& e) {
    std::string m = e.what();
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    last_detail_text = m;
    return text;
}

VImage to_vips(const kv::pdfio::Image& img) {
    check_image(img);
    return VImage::new_from_memory(const_cast<uint8_t*>(img.pixels.data()), img.pixels.size(), img.width,
                                   img.height, img.channels, VIPS_FORMAT_UCHAR);
}

std::vector<uint8_t> blob_bytes(VipsBlob* blob) {
    std::size_t len = 0;
    const void* data = vips_blob_get(blob, &len);
    std::vector<uint8_t> out(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

enum class Kind { jpeg, png, tiff, bmp, unknown };

Kind sniff(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    unsigned char b[8] = {0};
    f.read(reinterpret_cast<char*>(b), sizeof b);
    const auto n = f.gcount();
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Kind::jpeg;
    if (n >= 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return Kind::png;
    if (n >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                   (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42)))
        return Kind::tiff;
    if (n >= 2 && b[0] == 'B' && b[1] == 'M') return Kind::bmp;
    return Kind::unknown;
}

VImage load_frame(Kind kind, const std::string& path, int page, bool multi) {
    auto opts = VImage::option()->set("access", VIPS_ACCESS_RANDOM)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    switch (kind) {
        case Kind::jpeg: return VImage::jpegload(path.c_str(), opts);
        case Kind::png: return VImage::pngload(path.c_str(), opts);
        case Kind::tiff:
            if (multi) opts->set("page", page);
            return VImage::tiffload(path.c_str(), opts);
        case Kind::bmp: return VImage::magickload(path.c_str(), opts);
        case Kind::unknown: break;
    }
    throw kv::ValueError("不支持的图片格式");
}

void check_pixels(const VImage& img, const std::string& path, int frame) {
    const double px = static_cast<double>(img.width()) * img.height();
    if (img.width() <= 0 || img.height() <= 0)
        throw kv::ValueError("图片尺寸为零：" + path);
    if (px > static_cast<double>(kv::pdfio::MAX_IMAGE_PIXELS))
        throw kv::ValueError("图片过大（第 " + std::to_string(frame + 1) + " 帧 " + std::to_string(img.width()) +
                             " × " + std::to_string(img.height()) + " 像素，超过 " +
                             std::to_string(kv::pdfio::MAX_IMAGE_PIXELS / 1'000'000) + " 百万像素），无法读取：" + path);
}

// 8-bit grey for bilevel, grey, grey with alpha and 16-bit grey; 8-bit RGB for all else.
VImage to_page_picture(VImage img) {
    const VipsBandFormat fmt = img.format();
    const VipsInterpretation interp = img.interpretation();
    const bool palette = img.get_typeof("palette-bit-depth") != 0 || img.get_typeof("palette") != 0;
    const bool int_grey = fmt == VIPS_FORMAT_UCHAR || fmt == VIPS_FORMAT_CHAR || fmt == VIPS_FORMAT_USHORT ||
                          fmt == VIPS_FORMAT_SHORT;
    const bool grey = !palette && int_grey && (img.bands() == 1 || img.bands() == 2) &&
                      interp != VIPS_INTERPRETATION_CMYK;
    if (interp == VIPS_INTERPRETATION_CMYK && img.bands() >= 4) img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    const bool wide = img.format() == VIPS_FORMAT_USHORT || img.format() == VIPS_FORMAT_SHORT;
    if (img.has_alpha()) {
        const double max_alpha = wide ? 65535.0 : 255.0;
        img = img.flatten(VImage::option()
                              ->set("background", std::vector<double>{max_alpha})
                              ->set("max_alpha", max_alpha));
    }
    if (wide) img = img / 257.0;
    if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
    if (grey) {
        if (img.bands() > 1) img = img.extract_band(0);
        return img;
    }
    if (img.bands() == 2) img = img.extract_band(0);
    if (img.bands() == 1) img = VImage::bandjoin(std::vector<VImage>{img, img, img});
    else if (img.bands() > 3) img = img.extract_band(0, VImage::option()->set("n", 3));
    return img;
}

kv::pdfio::Image to_image(const VImage& v) {
    kv::pdfio::Image out;
    std::size_t size = 0;
    void* mem = v.write_to_memory(&size);
    out.width = v.width();
    out.height = v.height();
    out.channels = v.bands();
    out.pixels.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
    g_free(mem);
    return out;
}

}  // namespace

namespace vips_module {

// Takes the words kept by the last failure (so a later failure without any gives "").
const char* last_detail() {
    thread_local std::string taken;
    taken = std::exchange(last_detail_text, {});
    return taken.c_str();
}

void save_file(const kv::pdfio::Image& img, const std::filesystem::path& out) {
    ensure_vips();
    try {
        to_vips(img).write_to_file(out.string().c_str());
    } catch (const vips::VError& e) {
        throw kv::OsError(logged("无法写入图片文件：" + out.string(), e));
    }
}

std::vector<uint8_t> png_bytes(const kv::pdfio::Image& img, int compression) {
    ensure_vips();
    try {
        return blob_bytes(to_vips(img).pngsave_buffer(VImage::option()->set("compression", compression)));
    } catch (const vips::VError& e) {
        throw kv::ValueError(logged("PNG 编码失败", e));
    }
}

std::vector<uint8_t> jpeg_bytes(const kv::pdfio::Image& img, int quality) {
    ensure_vips();
    if (quality < 1 || quality > 100) throw kv::ValueError("JPEG 质量须在 1 到 100 之间：" + std::to_string(quality));
    try {
        return blob_bytes(to_vips(img).jpegsave_buffer(VImage::option()->set("Q", quality)));
    } catch (const vips::VError& e) {
        throw kv::ValueError(logged("JPEG 编码失败", e));
    }
}

std::vector<std::pair<Image, PaperSize>> load_file(const std::filesystem::path& src) {
    ensure_vips();
    const std::string path = src.string();
    std::error_code ec;
    if (!std::filesystem::exists(src, ec)) throw kv::FileNotFoundError("文件不存在：" + path);
    if (!std::filesystem::is_regular_file(src, ec)) throw kv::ValueError("不是普通文件：" + path);
    const Kind kind = sniff(src);
    if (kind == Kind::unknown)
        throw kv::ValueError("无法识别的图片文件（支持 JPEG、PNG、TIFF、BMP）：" + path);
    std::vector<std::pair<Image, PaperSize>> out;
    try {
        VImage first = load_frame(kind, path, 0, false);
        int n = 1;
        if (kind == Kind::tiff && first.get_typeof("n-pages") != 0) n = std::max(1, first.get_int("n-pages"));
        // Frames of one file share one budget, so that many frames reusing the same small
        // compressed data cannot exhaust memory either.
        double total = 0;
        for (int i = 0; i < n; ++i) {
            VImage frame = (i == 0 && n == 1) ? first : load_frame(kind, path, i, true);
            check_pixels(frame, path, i);
            total += static_cast<double>(frame.width()) * frame.height();
            if (total > static_cast<double>(kv::pdfio::MAX_FILE_PIXELS))
                throw kv::ValueError("图片文件的帧太多太大（合计超过 " +
                                     std::to_string(kv::pdfio::MAX_FILE_PIXELS / 1'000'000) +
                                     " 百万像素），无法读取：" + path);
            double d = frame.xres() * 25.4;  // libvips keeps pixels per millimetre
            if (!std::isfinite(d) || d < 0) d = 0;
            // Resolutions stored per centimetre (TIFF) or per metre (PNG) come back with a small
            // error (300 dpi as 299.999998): a thousandth of a dpi is kept, no more.
            d = std::round(d * 1000) / 1000;
            VImage upright = frame.autorot();
            VImage pic = to_page_picture(upright);
            Image img = to_image(pic);
            const double w = img.width, h = img.height;
            PaperSize size;
            if (d >= 100 && d <= 600) {
                size = {w * 72 / d, h * 72 / d};
            } else {
                const double k = kv::pdfio::A3_LONG / std::max(w, h);
                size = {w * k, h * k};
            }
            out.emplace_back(std::move(img), size);
        }
    } catch (const vips::VError& e) {
        throw kv::ValueError(logged("无法读取图片文件（文件已损坏或不是图片）：" + path, e));
    }
    return out;
}

}  // namespace vips_module

}  // namespace kv::imageio

extern "C" __attribute__((visibility("default"))) const kv::imageio::detail::Table* kv_imageio_table() {
    namespace m = kv::imageio::vips_module;
    static const kv::imageio::detail::Table table{kv::imageio::detail::TABLE_VERSION, &m::load_file, &m::save_file,
                                                 &m::png_bytes, &m::jpeg_bytes, &m::last_detail};
    return &table;
}
