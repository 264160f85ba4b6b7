// Page facts and rendering with PDFium.
#include <cmath>
#include <cstring>

#include "pdfio/pdfio_internal.hpp"
#include "platform/image/vips.hpp"
#include "platform/pdf/pdfium_doc.hpp"
#include "util/numfmt.hpp"

namespace kv::pdfio {

namespace {

// Largest side of the whole page's picture, in pixels (PDFium takes int sizes).
constexpr double MAX_SIDE_PX = 1'000'000;

// ceiling(v), for a value already known to be finite and in range.
double ceil_px(double v) { return std::ceil(v); }

// Renders one page at s pixels per point (72 points to the inch) by sizing the whole page first,
// then allocating a bitmap only for the crop window and drawing the page shifted behind it. The
// callers here hold a Lock and keep the Document and Page alive throughout the call.
Image render_page(const kv::pdfium::Page& page, double s, const std::optional<CropRect>& crop) {
    if (!std::isfinite(s) || !(s > 0)) throw kv::ValueError("渲染分辨率无效：" + kv::num::py_repr(s * 72));
    const double W = FPDF_GetPageWidthF(page.get());
    const double H = FPDF_GetPageHeightF(page.get());
    if (!std::isfinite(W) || !std::isfinite(H) || !(W > 0) || !(H > 0))
        throw kv::ValueError("页面尺寸为零，无法渲染第 " + std::to_string(page.index() + 1) + " 页");
    const double pw = ceil_px(W * s), ph = ceil_px(H * s);
    if (!std::isfinite(pw) || !std::isfinite(ph) || pw > MAX_SIDE_PX || ph > MAX_SIDE_PX)
        throw kv::ValueError("渲染尺寸过大（页面 " + kv::num::fmt_g(W) + " × " + kv::num::fmt_g(H) +
                             " pt），请降低分辨率");
    double lp = 0, tp = 0, rp = 0, bp = 0;
    if (crop) {
        const auto [x0, y0, x1, y1] = *crop;
        for (double v : {x0, y0, x1, y1})
            if (std::isnan(v)) throw kv::ValueError("Crop exceeds page dimensions");
        // Turns the crop edges into pixel margins measured from the page's top left. Clamping at 0
        // means a crop reaching past the page stops at its edge. At s = 2, a 612 × 792 page is
        // 1224 × 1584 px; crop (100, 50, 500, 700) gives margins 200, 100, 224 and 184, leaving
        // 800 × 1300.
        lp = ceil_px(std::max(x0, 0.0) * s);
        tp = ceil_px(std::max(y0, 0.0) * s);
        rp = ceil_px(std::max(W - x1, 0.0) * s);
        bp = ceil_px(std::max(H - y1, 0.0) * s);
    }
    const double wd = pw - lp - rp, hd = ph - tp - bp;
    // Also catches inverted crops, whose margins add up to more than the page, and infinite
    // margins.
    if (!(wd >= 1) || !(hd >= 1)) throw kv::ValueError("Crop exceeds page dimensions");
    // The area is multiplied as double, so it cannot overflow int, and is checked before any
    // bitmap memory is requested.
    if (wd * hd > static_cast<double>(MAX_RENDER_PIXELS))
        throw kv::ValueError("渲染尺寸过大（" + kv::num::fmt_g(wd, 12) + " × " + kv::num::fmt_g(hd, 12) +
                             " 像素），请降低分辨率");
    const int w = static_cast<int>(wd), h = static_cast<int>(hd);

    // With a null buffer and stride 0, PDFium allocates the pixels itself and chooses the row
    // stride.
    FPDF_BITMAP bmp = FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGR, nullptr, 0);
    if (!bmp) throw kv::ValueError("内存不足，无法渲染页面（" + std::to_string(w) + " × " + std::to_string(h) + " 像素）");
    // Destroys the bitmap on each way out, including the throw below and a failed resize.
    struct BitmapGuard {
        FPDF_BITMAP b;
        ~BitmapGuard() { FPDFBitmap_Destroy(b); }
    } guard{bmp};
    // Opaque white paper: the page draws only its own content, so untouched areas keep this fill.
    FPDFBitmap_FillRect(bmp, 0, 0, w, h, 0xFFFFFFFFul);
    // Negative offsets push the left and top margins outside the bitmap, while the size stays that
    // of the full page so the scale is unchanged.
    FPDF_RenderPageBitmap(bmp, page.get(), -static_cast<int>(lp), -static_cast<int>(tp), static_cast<int>(pw),
                          static_cast<int>(ph), 0, FPDF_ANNOT);
    const auto* buf = static_cast<const uint8_t*>(FPDFBitmap_GetBuffer(bmp));
    const int stride = FPDFBitmap_GetStride(bmp);
    if (!buf || stride < w * 3) throw kv::ValueError("页面渲染失败");
    Image img;
    img.width = w;
    img.height = h;
    img.channels = 3;
    img.pixels.resize(static_cast<std::size_t>(w) * h * 3);
    // Goes row by row because stride may include padding, while the output is tightly packed;
    // bytes 0 and 2 are swapped to turn BGR into RGB.
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = buf + static_cast<std::size_t>(y) * stride;
        uint8_t* dst = img.pixels.data() + static_cast<std::size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return img;
}

}  // namespace

int page_count(const PdfSource& path) {
    kv::pdfium::Lock lock;
    kv::pdfium::Document doc(path);
    return doc.page_count();
}

std::pair<double, double> page_size(const PdfSource& path, int page_no) {
    check_page_content(path, page_no);
    // Declared before doc and page, so it is released only after both are closed.
    kv::pdfium::Lock lock;
    kv::pdfium::Document doc(path);
    kv::pdfium::Page page(doc, page_no);
    return {FPDF_GetPageWidthF(page.get()), FPDF_GetPageHeightF(page.get())};
}

int page_rotation(const PdfSource& path, int page_no) {
    check_page_content(path, page_no);
    kv::pdfium::Lock lock;
    kv::pdfium::Document doc(path);
    kv::pdfium::Page page(doc, page_no);
    return kv::pdfium::rotation_degrees(page);
}

Image render_image(const PdfSource& path, double dpi, int page_no, std::optional<CropRect> crop) {
    check_page_content(path, page_no);
    kv::pdfium::Lock lock;
    kv::pdfium::Document doc(path);
    kv::pdfium::Page page(doc, page_no);
    return render_page(page, dpi / 72.0, crop);
}

void render_png(const PdfSource& path, const std::filesystem::path& out, int dpi, int page_no) {
    Image img = render_image(path, static_cast<double>(dpi), page_no);
    kv::imageio::save_file(img, out);
}

// scale is pixels per point, not dpi: 2.0 matches 144 dpi in render_image.
std::vector<uint8_t> render_png_bytes(const PdfSource& path, double scale, int page_no) {
    check_page_content(path, page_no);
    Image img;
    {
        // The inner scope closes the page and document and releases the lock before PNG encoding,
        // which needs only img.
        kv::pdfium::Lock lock;
        kv::pdfium::Document doc(path);
        kv::pdfium::Page page(doc, page_no);
        img = render_page(page, scale, std::nullopt);
    }
    return kv::imageio::png_bytes(img);
}

std::vector<std::pair<Image, PaperSize>> load_images(const std::filesystem::path& src) {
    return kv::imageio::load_file(src);
}

void for_each_image(const std::filesystem::path& src, const std::function<bool(PictureFrame&&)>& each) {
    kv::imageio::for_each_frame(src, each);
}

std::vector<uint8_t> encode_jpeg(const Image& img, int quality) { return kv::imageio::jpeg_bytes(img, quality); }

}  // namespace kv::pdfio
