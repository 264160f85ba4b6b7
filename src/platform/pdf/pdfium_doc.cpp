/*
 * Wraps PDFium's handles in objects that acquire them in the constructor and release them in the
 * destructor. A caller takes a Lock, then builds Document, Page and TextPage in that order, so
 * that leaving the scope closes them in reverse and gives up the lock last. A handle that cannot
 * be had throws, so a constructed object holds a live one. The box functions ask PDFium first, and
 * a missing media box is then looked up in the list that Document keeps from qpdf.
 */
#include "platform/pdf/pdfium_doc.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/applog.hpp"
#include "platform/pdf/page_tree.hpp"
#include "util/errors.hpp"
#include "util/numfmt.hpp"
#include "util/text.hpp"

namespace kv::pdfium {

namespace {

// A function-local static is built on first use, so a Lock taken during another file's static
// set-up still finds a ready mutex.
std::mutex& pdfium_mutex() {
    static std::mutex m;
    return m;
}

std::string load_error_text(unsigned long code) {
    switch (code) {
        case FPDF_ERR_FILE: return "文件无法打开或读取";
        case FPDF_ERR_FORMAT: return "文件不是 PDF 或已损坏";
        case FPDF_ERR_PASSWORD: return "PDF 设有打开密码（已加密），无法读取";
        case FPDF_ERR_SECURITY: return "PDF 的安全设置不受支持";
        case FPDF_ERR_PAGE: return "页面不存在或已损坏";
        default: return "未知错误";
    }
}

}  // namespace

Lock::Lock() : lock_(pdfium_mutex()) {
    static bool initialised = false;  // guarded by the lock
    if (!initialised) {
        FPDF_InitLibrary();
        initialised = true;
    }
}

std::string source_name(const kv::pdfio::PdfSource& src) {
    return src.is_bytes() ? std::string("（内存中的 PDF）") : src.path();
}

Document::Document(const kv::pdfio::PdfSource& src) : src_(src), name_(source_name(src)) {
    if (src.is_bytes()) {
        // Must be set before the load below, which keeps pointing into these bytes.
        bytes_ = std::make_shared<const std::string>(src.bytes());
        doc_ = FPDF_LoadMemDocument64(bytes_->data(), bytes_->size(), nullptr);
    } else {
        const std::string& path = src.path();
        // c_str() would end at an embedded zero byte and open a different, shorter path.
        if (path.empty() || path.find('\0') != std::string::npos)
            throw kv::ValueError("PDF 文件路径无效：" + path);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) throw kv::FileNotFoundError("文件不存在：" + path);
        if (!S_ISREG(st.st_mode)) throw kv::ValueError("不是普通文件：" + path);
        doc_ = FPDF_LoadDocument(path.c_str(), nullptr);
    }
    if (!doc_) {
        // people read what is wrong; the library's code goes to the log
        unsigned long code = FPDF_GetLastError();
        kv::applog::get_logger("src.platform.pdf").warning("PDFium 打不开 %s：错误 %s", name_, std::to_string(code));
        throw kv::ValueError("无法打开 PDF（" + load_error_text(code) + "）：" + name_);
    }
}

Document::~Document() {
    if (doc_) FPDF_CloseDocument(doc_);
}

std::optional<std::array<double, 4>> Document::tree_media_box(int page_no) const {
    // The optional is filled even when the list is empty, so a document qpdf cannot read is tried
    // once, not on each call.
    if (!tree_media_) tree_media_ = kv::pdftree::media_boxes(src_);
    if (page_no < 0 || static_cast<std::size_t>(page_no) >= tree_media_->size()) return std::nullopt;
    return (*tree_media_)[static_cast<std::size_t>(page_no)];
}

int Document::page_count() const {
    int n = FPDF_GetPageCount(doc_);
    return n < 0 ? 0 : n;
}

std::string Document::meta_text(const char* tag) const {
    const unsigned long need = FPDF_GetMetaText(doc_, tag, nullptr, 0);
    // Two bytes are the terminating zero alone, thus an empty text. Anything above 1048576 bytes
    // is also treated as absent, which bounds the buffer.
    if (need <= 2 || need > (1u << 20)) return "";
    std::vector<unsigned char> buf(need);
    FPDF_GetMetaText(doc_, tag, buf.data(), need);
    std::u32string out;
    // Joins byte pairs low byte first; the bound i + 1 leaves out an odd last byte.
    for (std::size_t i = 0; i + 1 < buf.size(); i += 2) {
        char32_t u = static_cast<char32_t>(buf[i] | (buf[i + 1] << 8));
        if (u == 0) break;
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < buf.size()) {
            const char32_t lo = static_cast<char32_t>(buf[i + 2] | (buf[i + 3] << 8));
            if (lo >= 0xDC00 && lo < 0xE000) {
                // Joins a surrogate pair: D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600, in
                // hex. A surrogate without its partner is passed on as it stands.
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        out.push_back(u);
    }
    return kv::text::from_u32(out);
}

Page::Page(const Document& doc, int page_no) : index_(page_no) {
    int n = doc.page_count();
    // Indexes start at 0 but messages count from 1: index 3 of a three-page document is reported
    // as page 4.
    if (page_no < 0 || page_no >= n)
        throw kv::IndexError("页码 " + std::to_string(page_no + 1) + " 超出范围：文档共 " +
                             std::to_string(n) + " 页");
    page_ = FPDF_LoadPage(doc.get(), page_no);
    if (!page_)
        throw kv::ValueError("无法读取第 " + std::to_string(page_no + 1) + " 页（页面已损坏）：" +
                             doc.name());
}

Page::~Page() {
    if (page_) FPDF_ClosePage(page_);
}

TextPage::TextPage(const Page& page) {
    text_ = FPDFText_LoadPage(page.get());
    if (!text_)
        throw kv::ValueError("无法读取第 " + std::to_string(page.index() + 1) + " 页的文字层");
}

TextPage::~TextPage() {
    if (text_) FPDFText_ClosePage(text_);
}

int TextPage::count_chars() const {
    int n = FPDFText_CountChars(text_);
    if (n < 0) throw kv::ValueError("无法读取页面文字层的字符数");
    return n;
}

int rotation_degrees(const Page& page) {
    int q = FPDFPage_GetRotation(page.get());
    if (q < 0) throw kv::ValueError("无法读取第 " + std::to_string(page.index() + 1) + " 页的旋转角度");
    // PDFium counts quarter turns: 3 becomes 270.
    return (q * 90) % 360;
}

Box normalised(double a, double b, double c, double d) {
    return Box{std::min(a, c), std::min(b, d), std::max(a, c), std::max(b, d)};
}

namespace {
void check_finite(const Box& b) {
    for (double v : {b.left, b.bottom, b.right, b.top})
        if (!std::isfinite(v)) throw kv::ValueError("页面框的数值无效");
}
}  // namespace

Box media_box(const Document& doc, const Page& page) {
    float l = 0, b = 0, r = 0, t = 0;
    if (!FPDFPage_GetMediaBox(page.get(), &l, &b, &r, &t)) {
        // No media box of the page's own: PDFium shows the one the page tree gives it, and so
        // does this, where a page of the tree qpdf reads has one.
        const std::optional<std::array<double, 4>> inherited = doc.tree_media_box(page.index());
        // An inherited box without width or height counts as none. Both tests are strict, so equal
        // edges fail too.
        if (!inherited || !((*inherited)[2] > (*inherited)[0]) || !((*inherited)[3] > (*inherited)[1]))
            return Box{0, 0, 612, 792};
        return Box{(*inherited)[0], (*inherited)[1], (*inherited)[2], (*inherited)[3]};
    }
    Box box = normalised(l, b, r, t);
    // PDFium's values are checked after sorting, whereas the inherited box above was already
    // limited to finite numbers by media_boxes.
    check_finite(box);
    return box;
}

Box crop_box(const Page& page, const Box& media) {
    float l = 0, b = 0, r = 0, t = 0;
    if (!FPDFPage_GetCropBox(page.get(), &l, &b, &r, &t)) {
        // No crop box of the page's own: PDFium still shows a crop box inherited from the
        // page tree (cut to the media box). Its corners come from PDFium's page-to-device mapping.
        constexpr int span = 1 << 20;
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        if (!FPDF_DeviceToPage(page.get(), 0, 0, span, span, 0, 0, 0, &x0, &y0) ||
            !FPDF_DeviceToPage(page.get(), 0, 0, span, span, 0, span, span, &x1, &y1))
            return media;
        // The two device corners are opposite ones whatever the page's rotation, and normalised
        // sorts them into left, bottom, right, top.
        Box shown = normalised(x0, y1, x1, y0);
        check_finite(shown);
        // The mapping rounds, so a box within 0.01 of the media box on every side is taken as
        // equal, and the exact media values are returned.
        if (std::abs(shown.left - media.left) <= 0.01 && std::abs(shown.bottom - media.bottom) <= 0.01 &&
            std::abs(shown.right - media.right) <= 0.01 && std::abs(shown.top - media.top) <= 0.01)
            return media;
        return shown;
    }
    Box box = normalised(l, b, r, t);
    check_finite(box);
    return box;
}

}  // namespace kv::pdfium
