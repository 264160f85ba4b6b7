// Picture files on libvips: page pictures from JPEG, PNG, TIFF (every frame) and BMP files,
// decoded one frame at a time, and the PNG and JPEG encoders. Built into the picture module
// libkv_imageio.so, which exports only its function table; programs reach it through load.cpp.
#include "platform/image/vips_internal.hpp"

#include <vips/vips8>

#include <cmath>
#include <fstream>
#include <mutex>
#include <string_view>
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

// A frame of the file, its pixels not decoded yet. Sequential access streams the decoding
// into the page picture without keeping a decoded copy inside the library; a frame that must
// be turned upright (an EXIF orientation) is opened for random access instead.
VImage open_frame(Kind kind, const std::string& path, int page, bool multi, VipsAccess access) {
    auto opts = VImage::option()->set("access", access)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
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
                             std::to_string(kv::pdfio::MAX_IMAGE_PIXELS / 1'000'000) +
                             " 百万像素，比 A0 图纸按 300 dpi 扫描还大），无法读取：" + path);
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

// The picture's pixels, decoded straight into the page picture's own buffer.
kv::pdfio::Image to_image(const VImage& v) {
    kv::pdfio::Image out;
    out.width = v.width();
    out.height = v.height();
    out.channels = v.bands();
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * out.channels);
    VipsImage* into = vips_image_new_from_memory(out.pixels.data(), out.pixels.size(), out.width, out.height,
                                                 out.channels, VIPS_FORMAT_UCHAR);
    if (!into) throw vips::VError();
    const int failed = vips_image_write(v.get_image(), into);
    g_object_unref(into);
    if (failed) throw vips::VError();
    return out;
}

// The frame's resolution in dots per inch, 0 without a usable one. libvips keeps pixels per
// millimetre; resolutions stored per centimetre (TIFF) or per metre (PNG) come back with a
// small error (300 dpi as 299.999998): a thousandth of a dpi is kept, no more.
double dpi_of(const VImage& frame) {
    double d = frame.xres() * 25.4;
    if (!std::isfinite(d) || d < 0) d = 0;
    return std::round(d * 1000) / 1000;
}

// The paper size of a page picture: from its resolution when that is 100 to 600 dpi, else
// with its long side as long as an A3 sheet's.
PaperSize paper_of(const kv::pdfio::Image& img, double dpi) {
    const double w = img.width, h = img.height;
    if (dpi >= 100 && dpi <= 600) return {w * 72 / dpi, h * 72 / dpi};
    const double k = kv::pdfio::A3_LONG / std::max(w, h);
    return {w * k, h * k};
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

std::vector<uint8_t> jpeg_bytes(const kv::pdfio::Image& img, int quality, bool as_rgb) {
    ensure_vips();
    if (quality < 1 || quality > 100) throw kv::ValueError("JPEG 质量须在 1 到 100 之间：" + std::to_string(quality));
    try {
        VImage v = to_vips(img);
        if (as_rgb && v.bands() == 1)
            v = VImage::bandjoin(std::vector<VImage>{v, v, v})
                    .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        return blob_bytes(v.jpegsave_buffer(VImage::option()->set("Q", quality)));
    } catch (const vips::VError& e) {
        throw kv::ValueError(logged("JPEG 编码失败", e));
    }
}

void for_each_frame(const std::filesystem::path& src, const FrameFn& each) {
    ensure_vips();
    const std::string path = src.string();
    std::error_code ec;
    if (!std::filesystem::exists(src, ec)) throw kv::FileNotFoundError("文件不存在：" + path);
    if (!std::filesystem::is_regular_file(src, ec)) throw kv::ValueError("不是普通文件：" + path);
    const Kind kind = sniff(src);
    if (kind == Kind::unknown)
        throw kv::ValueError("无法识别的图片文件（支持 JPEG、PNG、TIFF、BMP）：" + path);
    try {
        // Every frame's header is checked before any pixel is decoded: frames of one file
        // share one budget, so that many frames reusing the same small compressed data
        // cannot take the memory or the time either.
        VImage first = open_frame(kind, path, 0, false, VIPS_ACCESS_SEQUENTIAL);
        int n = 1;
        if (kind == Kind::tiff && first.get_typeof("n-pages") != 0) n = std::max(1, first.get_int("n-pages"));
        if (n > kv::pdfio::MAX_FRAMES)
            throw kv::ValueError("图片文件的帧太多（" + std::to_string(n) + " 帧，最多 " +
                                 std::to_string(kv::pdfio::MAX_FRAMES) + " 帧），无法读取：" + path);
        double total = 0;
        for (int i = 0; i < n; ++i) {
            const VImage head = i == 0 ? first : open_frame(kind, path, i, true, VIPS_ACCESS_SEQUENTIAL);
            check_pixels(head, path, i);
            total += static_cast<double>(head.width()) * head.height();
            if (total > static_cast<double>(kv::pdfio::MAX_FILE_PIXELS))
                throw kv::ValueError("图片文件的帧太多太大（合计超过 " +
                                     std::to_string(kv::pdfio::MAX_FILE_PIXELS / 1'000'000) +
                                     " 百万像素），无法读取：" + path);
        }
        // then one frame at a time: decoded, handed over, and let go before the next
        for (int i = 0; i < n; ++i) {
            VImage frame = i == 0 && n == 1 ? first : open_frame(kind, path, i, n > 1, VIPS_ACCESS_SEQUENTIAL);
            if (frame.get_typeof("orientation") != 0 && frame.get_int("orientation") > 1)
                frame = open_frame(kind, path, i, n > 1, VIPS_ACCESS_RANDOM).autorot();
            first = VImage();
            const double dpi = dpi_of(frame);
            Image img = to_image(to_page_picture(frame));
            frame = VImage();
            const PaperSize size = paper_of(img, dpi);
            if (!each(PictureFrame{std::move(img), size, i, n})) return;
        }
    } catch (const vips::VError& e) {
        // memory or threads running out in the library is no fault of the file
        const std::string_view words = e.what();
        if (words.find("out of memory") != std::string_view::npos ||
            words.find("Error creating thread") != std::string_view::npos)
            throw kv::Error(logged("内存不够，读不了这张图片：" + path, e));
        throw kv::ValueError(logged("无法读取图片文件（文件已损坏或不是图片）：" + path, e));
    }
}

}  // namespace vips_module

}  // namespace kv::imageio

extern "C" __attribute__((visibility("default"))) const kv::imageio::detail::Table* kv_imageio_table() {
    namespace m = kv::imageio::vips_module;
    static const kv::imageio::detail::Table table{kv::imageio::detail::TABLE_VERSION, &m::for_each_frame, &m::save_file,
                                                 &m::png_bytes, &m::jpeg_bytes, &m::last_detail};
    return &table;
}
