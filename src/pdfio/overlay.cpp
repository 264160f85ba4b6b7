// Vector overlay: shapes drawn over chosen pages of a PDF, the pages' own content kept
// byte for byte and wrapped in a saved graphics state.
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>

#include "pdfio/pdfio_internal.hpp"
#include "platform/pdf/qpdf_util.hpp"
#include "util/text.hpp"

namespace kv::pdfio {

namespace {

using kv::qpdfio::num;

// Advance widths of Helvetica-Bold (standard PDF font metrics, WinAnsi), characters 32..126,
// in thousandths of the font size.
constexpr int HELVETICA_BOLD_WIDTHS[95] = {
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611, 975, 722, 722, 722, 722, 667,
    611, 778, 722, 278, 556, 722, 611, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667,
    667, 611, 333, 278, 333, 584, 556, 333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556,
    278, 889, 611, 611, 611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584};

// Edges in PDF user space, y upward. read_box fills it with left <= right and bottom <= top, so
// widths and heights taken from it are not negative.
struct Box {
    double left = 0, bottom = 0, right = 0, top = 0;
};

// Gives nullopt for a value that is not an array, has other than four items, or holds a non-number
// or non-finite number; the caller then picks its own fallback. Corners may come in either order:
// [612 792 0 0] reads as left 0, bottom 0, right 612, top 792.
std::optional<Box> read_box(QPDFObjectHandle arr) {
    if (!arr.isArray() || arr.getArrayNItems() != 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = arr.getArrayItem(i);
        if (!item.isNumber()) return std::nullopt;
        v[i] = item.getNumericValue();
        if (!std::isfinite(v[i])) return std::nullopt;
    }
    // corners put in order, the same way the page reader does
    return Box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// An empty string counts as no colour, the same as an absent one.
bool colour_set(const std::optional<std::string>& c) { return c && !c->empty(); }

// "#RRGGBB" as the three PDF colour components.
std::string colour(const std::string& text) {
    auto hex = [&](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };
    // The length check comes first, so the digit positions read below (1 to 6) are all inside the
    // text.
    if (text.size() != 7 || text[0] != '#') throw kv::ValueError("颜色格式无效：" + text);
    std::string out;
    for (int i = 0; i < 3; ++i) {
        const int hi = hex(text[1 + 2 * i]), lo = hex(text[2 + 2 * i]);
        if (hi < 0 || lo < 0) throw kv::ValueError("颜色格式无效：" + text);
        if (i) out += ' ';
        // Each pair of digits is scaled from 0..255 to 0..1: in "#FF8000" the pair 80 is 8 * 16 +
        // 0 = 128, and 128 / 255 is about 0.502.
        out += num((hi * 16 + lo) / 255.0);
    }
    return out;
}

double line_width(double w) {
    // Zero is accepted; NaN and infinity are caught by isfinite before they can reach the content
    // stream.
    if (!std::isfinite(w) || w < 0) throw kv::ValueError("线宽无效");
    return w;
}

// The text as Helvetica-Bold shows it (WinAnsi, printable ASCII; other characters as "?"),
// escaped for a PDF string, and its width in thousandths of the size.
std::pair<std::string, int> text_run(const std::string& text) {
    std::string esc;
    int width = 0;
    for (char32_t cp : kv::text::to_u32(text)) {
        // Replacing everything outside 32..126 keeps the table index in 0..94, and also keeps line
        // breaks out of the string.
        char ch = (cp >= 32 && cp <= 126) ? static_cast<char>(cp) : '?';
        // The width counts the character shown, not the backslash added for escaping: "A(" gives
        // 722 + 333 = 1055, while the escaped text has three characters.
        width += HELVETICA_BOLD_WIDTHS[ch - 32];
        if (ch == '(' || ch == ')' || ch == '\\') esc += '\\';
        esc += ch;
    }
    return {esc, width};
}

}  // namespace

// The overlay's content for one page, in the page's user space; empty when no shape
// records a drawing operation.
static std::string overlay_content(const std::vector<Shape>& shapes, double left, double h, const std::string& font) {
    std::string ops;
    // Page coordinates (y down from the crop box's top-left corner) to user space (y up). `h` is
    // the crop box's top edge, not a height: with left 10 and top 800, the point (5, 20) becomes
    // (15, 780).
    auto pt = [&](const Point& p) {
        if (!std::isfinite(p.first) || !std::isfinite(p.second)) throw kv::ValueError("图形坐标无效（非有限数）");
        return num(p.first + left) + " " + num(h - p.second);
    };
    for (const Shape& s : shapes) {
        if (s.kind == ShapeKind::polygon) {
            if (s.points.empty()) throw kv::IndexError("多边形没有顶点");
            // The path is collected apart from `ops` because PDF allows no colour or line width
            // operators between building a path and painting it; they have to be written before
            // its "m".
            std::string path = pt(s.points[0]) + " m\n";
            for (std::size_t i = 1; i < s.points.size(); ++i) path += pt(s.points[i]) + " l\n";
            path += "h\n";
            const bool fill = colour_set(s.fill), stroke = colour_set(s.stroke);
            if (fill) ops += colour(*s.fill) + " rg\n";
            if (stroke) ops += colour(*s.stroke) + " RG\n" + num(line_width(s.width)) + " w\n";
            ops += path;
            // The starred operators fill by the even-odd rule. With neither colour, "n" ends the
            // path unpainted, so the content is still not empty.
            ops += fill && stroke ? "B*\n" : fill ? "f*\n" : stroke ? "S\n" : "n\n";
        } else if (s.kind == ShapeKind::line) {
            if (s.points.size() < 2) throw kv::ValueError("直线需要两个端点");
            ops += colour(colour_set(s.stroke) ? *s.stroke : "#000000") + " RG\n";
            ops += num(line_width(s.width)) + " w\n";
            ops += pt(s.points[0]) + " m\n" + pt(s.points[1]) + " l\nS\n";
        } else if (s.kind == ShapeKind::text) {
            if (s.points.empty()) throw kv::IndexError("文字图形没有位置");
            if (!std::isfinite(s.size) || s.size <= 0) throw kv::ValueError("字号无效");
            ops += colour(colour_set(s.fill) ? *s.fill : "#000000") + " rg\n";
            const auto [esc, width] = text_run(s.text);
            const Point& p = s.points[0];
            // The point is the middle of the text: "A(" at size 10 is 1055 / 1000 * 10 = 10.55
            // wide, so it starts 5.275 to the left.
            const double x = p.first - width / 1000.0 * s.size / 2.0;
            // y still runs downward here, so adding lowers the baseline; pt flips it afterwards.
            const double y = p.second + 0.36 * s.size;  // baseline 0.36 x size below the point
            ops += "BT\n" + font + " " + num(s.size) + " Tf\n" + pt({x, y}) + " Td\n(" + esc + ") Tj\nET\n";
        }
        // any other kind: nothing drawn
    }
    return ops;
}

namespace {

// Net depth of q/Q the page's own content leaves open, in one pass of the tokenizer; content
// that cannot be read ends the count there, as a viewer stops there as well.
int open_depth(QPDFPageObjectHelper& page) {
    // The streams are counted as one text, since a q in one may be closed in the next; the added
    // newline keeps tokens on either side of a stream boundary apart.
    std::string all;
    for (QPDFObjectHandle& stream : page.getPageContents()) {
        try {
            auto buf = stream.getStreamData(qpdf_dl_generalized);
            all.append(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
            all += '\n';
        } catch (const std::exception&) {
            break;
        }
    }
    return scan_content(all).open_q;
}

// Tries the base, then base1, base2 and so on, so that no font name the page already uses is
// redefined: with "/KvHB" taken, the result is "/KvHB1".
std::string fresh_name(QPDFObjectHandle dict, const std::string& base) {
    std::string name = base;
    for (int i = 1; dict.hasKey(name); ++i) name = base + std::to_string(i);
    return name;
}

QPDF& open_source(QPDF& pdf, const PdfSource& src) {
    pdf.setSuppressWarnings(true);
    PdfInput in = pdf_input(src);
    if (const std::string* path = std::get_if<std::string>(&in)) {
        std::error_code ec;
        if (!std::filesystem::exists(*path, ec)) throw kv::FileNotFoundError("文件不存在：" + *path);
        if (!std::filesystem::is_regular_file(*path, ec)) throw kv::ValueError("不是普通文件：" + *path);
        pdf.processFile(path->c_str());
    } else {
        // qpdf reads from this buffer without taking a copy, so `src` must outlive `pdf`.
        const std::string& data = src.bytes();
        pdf.processMemoryFile("（内存中的 PDF）", data.data(), data.size());
    }
    return pdf;
}

// Edits the pages in memory, serialises the whole document to a string and only then writes `dst`,
// so a bad shape or page number raises before `dst` is touched.
void write_overlay_impl(const PdfSource& src, const std::filesystem::path& dst,
                        const std::map<int, std::vector<Shape>>& pages) {
    QPDF pdf;
    try {
        open_source(pdf, src);
    } catch (const kv::Error&) {
        throw;
    } catch (const std::exception& e) {
        kv::qpdfio::refuse("无法打开 PDF（文件已损坏或不是 PDF）", e);
    }
    QPDFPageDocumentHelper doc(pdf);
    std::vector<QPDFPageObjectHelper> all = doc.getAllPages();
    QPDFObjectHandle font;
    for (const auto& [page_no, shapes] : pages) {
        // The negative test must precede the cast, which would turn -1 into a huge index. Numbers
        // are 0-based here and 1-based in the message.
        if (page_no < 0 || static_cast<std::size_t>(page_no) >= all.size())
            throw kv::IndexError("页码 " + std::to_string(page_no + 1) + " 超出范围：文档共 " +
                                 std::to_string(all.size()) + " 页");
        QPDFPageObjectHelper& page = all[static_cast<std::size_t>(page_no)];
        // a page without a readable media box is a letter sheet, as the page reader takes it
        std::optional<Box> media = read_box(page.getAttribute("/MediaBox", false));
        if (!media) media = Box{0, 0, 612, 792};
        std::optional<Box> crop = read_box(page.getAttribute("/CropBox", false));
        if (!crop) crop = media;
        const double left = crop->left, top = crop->top;

        std::string font_name = "/KvHB";
        // `true` gives the page its own copy of resources that are inherited or shared, so adding
        // a font does not change other pages.
        QPDFObjectHandle resources = page.getAttribute("/Resources", true);
        if (!resources.isDictionary()) {
            resources = QPDFObjectHandle::newDictionary();
            page.getObjectHandle().replaceKey("/Resources", resources);
        }
        QPDFObjectHandle fonts = resources.getKey("/Font");
        if (!fonts.isDictionary()) {
            fonts = QPDFObjectHandle::newDictionary();
        } else if (fonts.isIndirect()) {
            // An indirect font dictionary may serve other pages too, so the new entry goes into a
            // copy.
            fonts = fonts.shallowCopy();
        }
        // Settled before the content is built, because the Tf operators name the font.
        font_name = fresh_name(fonts, font_name);

        const std::string ops = overlay_content(shapes, left, top, font_name);
        if (ops.empty() && left == 0) continue;  // nothing to draw: the page stays as it is

        // Only a text shape writes this sequence; drawn text cannot contain it, as text_run turns
        // newlines into "?".
        if (ops.find(" Tf\n") != std::string::npos) {
            // Created at the first page that needs it, then shared by later pages as one indirect
            // object.
            if (!font.isInitialized() || font.isNull()) {
                QPDFObjectHandle f = QPDFObjectHandle::newDictionary();
                f.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
                f.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
                f.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica-Bold"));
                f.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
                font = pdf.makeIndirectObject(f);
            }
            fonts.replaceKey(font_name, font);
            // Needed because `fonts` may be a new dictionary or a copy that the resources do not
            // hold yet.
            resources.replaceKey("/Font", fonts);
        }
        // Counted before the wrapping streams are added, or their own q would be included.
        const int depth = open_depth(page);
        std::string closing = "\n";
        // Runs depth + 1 times: one Q for each q the page leaves open and one for the q put before
        // its content. A depth of 2 gives three.
        for (int i = 0; i <= depth; ++i) closing += "Q\n";
        // Clips the shapes to the media box inside their own q/Q. "re" takes a width and height,
        // not a second corner: a box from (10, 20) to (110, 220) gives 10 20 100 200.
        const std::string overlay = "q\n" + num(media->left) + " " + num(media->bottom) + " " +
                                    num(media->right - media->left) + " " + num(media->top - media->bottom) +
                                    " re W n\n" + ops + "Q\n";
        // `true` puts this stream before the page's content, `false` below puts the other after
        // it; the original streams are not rewritten.
        page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
        page.addPageContents(QPDFObjectHandle::newStream(&pdf, closing + overlay), false);
    }
    std::string data;
    try {
        data = kv::qpdfio::write_to_string(pdf);
    } catch (const std::exception& e) {
        kv::qpdfio::refuse("无法生成气泡图 PDF（原图纸的结构有问题）", e);
    }
    // Outside the try block, so a failure to write the file is not reported as a fault in the
    // drawing's structure.
    kv::qpdfio::write_file(dst, data);
}

}  // namespace

// Outer net for the steps without a handler of their own, such as finding the pages or editing
// their dictionaries: a kv::Error passes on unchanged, any other standard exception goes to refuse
// with a general message.
void write_overlay(const PdfSource& src, const std::filesystem::path& dst,
                   const std::map<int, std::vector<Shape>>& pages) {
    try {
        write_overlay_impl(src, dst, pages);
    } catch (const kv::Error&) {
        throw;
    } catch (const std::exception& e) {
        kv::qpdfio::refuse("无法处理 PDF（文件已损坏或结构有问题）", e);
    }
}

}  // namespace kv::pdfio
