// PDF canvas: content operators, the font registry and the document written with qpdf.
#include "platform/pdf/canvas.hpp"

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cmath>
#include <mutex>

#include "platform/pdf/qpdf_util.hpp"
#include "util/errors.hpp"
#include "util/text.hpp"

namespace kv::pdfcanvas {

// Published Helvetica metrics, WinAnsi codes 32..255.
const std::array<int, 224> HELVETICA_WIDTHS = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 0,
    556, 0, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 0, 611, 0,
    0, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 0, 500, 667,
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,
    400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,
};

// Answers 0 for anything WinAnsi has no code for, control characters and 127 included. Codes 32 to
// 126 and 160 to 255 equal their Unicode values; the range between them does not, so it is listed
// case by case, as with U+20AC giving 128.
unsigned char winansi_code(char32_t cp) {
    if (cp >= 32 && cp <= 126) return static_cast<unsigned char>(cp);
    if (cp >= 160 && cp <= 255) return static_cast<unsigned char>(cp);
    switch (cp) {
        case 0x20AC: return 128;
        case 0x201A: return 130;
        case 0x0192: return 131;
        case 0x201E: return 132;
        case 0x2026: return 133;
        case 0x2020: return 134;
        case 0x2021: return 135;
        case 0x02C6: return 136;
        case 0x2030: return 137;
        case 0x0160: return 138;
        case 0x2039: return 139;
        case 0x0152: return 140;
        case 0x017D: return 142;
        case 0x2018: return 145;
        case 0x2019: return 146;
        case 0x201C: return 147;
        case 0x201D: return 148;
        case 0x2022: return 149;
        case 0x2013: return 150;
        case 0x2014: return 151;
        case 0x02DC: return 152;
        case 0x2122: return 153;
        case 0x0161: return 154;
        case 0x203A: return 155;
        case 0x0153: return 156;
        case 0x017E: return 158;
        case 0x0178: return 159;
        default: return 0;
    }
}

namespace {

class Helvetica : public Font {
public:
    FontMetrics metrics() const override { return {718, -207}; }
    double advance(char32_t cp) const override {
        unsigned char c = winansi_code(cp);
        // The replacement must match the one in encode, or measured widths would differ from what
        // is drawn. It also keeps the index below from going negative: the table starts at code
        // 32, so "A" (65) reads entry 33, which is 667.
        if (c == 0) c = '?';
        return HELVETICA_WIDTHS[c - 32];
    }
    // Builds a PDF literal string. The set of used characters is left alone, because make_object
    // describes the full code range whatever the text was.
    std::string encode(const std::u32string& text, std::set<char32_t>&) const override {
        std::string s = "(";
        for (char32_t cp : text) {
            unsigned char c = winansi_code(cp);
            if (c == 0) c = '?';
            // Unescaped, these three would end the string early, nest it or start an escape.
            if (c == '(' || c == ')' || c == '\\') {
                s += '\\';
                s += static_cast<char>(c);
            } else if (c < 32 || c >= 127) {
                char buf[8];
                // Three octal digits are always written, so a digit that follows in the text
                // cannot be read as part of the escape; code 233 becomes \351.
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                s += buf;
            } else {
                s += static_cast<char>(c);
            }
        }
        return s + ")";
    }
    QPDFObjectHandle make_object(QPDF&, const std::set<char32_t>&) const override {
        QPDFObjectHandle f = QPDFObjectHandle::newDictionary();
        f.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
        f.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
        f.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica"));
        f.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
        f.replaceKey("/FirstChar", QPDFObjectHandle::newInteger(32));
        f.replaceKey("/LastChar", QPDFObjectHandle::newInteger(255));
        QPDFObjectHandle w = QPDFObjectHandle::newArray();
        // PDF expects LastChar - FirstChar + 1 widths, here 255 - 32 + 1 = 224, exactly the size
        // of the table.
        for (int v : HELVETICA_WIDTHS) w.appendItem(QPDFObjectHandle::newInteger(v));
        f.replaceKey("/Widths", w);
        return f;
    }
};

// Maps names to fonts for the whole process. `mu` guards the map only; the fonts are const and are
// used after the lock is released.
struct Registry {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<const Font>> fonts;
    Registry() { fonts["Helvetica"] = std::make_shared<Helvetica>(); }
};

Registry& registry() {
    static Registry* r = new Registry();  // lives for the process
    return *r;
}

std::string num(double v) { return kv::qpdfio::num(v); }

}  // namespace

// A name registered again replaces the earlier font. Canvases keep names, not fonts, and look them
// up again in show and pdf_bytes, so a name should keep its font while a canvas uses it.
void register_font(const std::string& name, std::shared_ptr<const Font> f) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    r.fonts[name] = std::move(f);
}

bool has_font(const std::string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.fonts.count(name) != 0;
}

// Hands out shared ownership, so the font stays valid for the caller even if it is replaced in the
// registry meanwhile.
std::shared_ptr<const Font> font(const std::string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.fonts.find(name);
    if (it == r.fonts.end()) throw kv::KeyError("字体没有注册：" + name);
    return it->second;
}

FontMetrics metrics(const std::string& name) { return font(name)->metrics(); }

// Advances are in thousandths of the font size. "Hi" in Helvetica at 12 is (722 + 222) * 12 / 1000
// = 11.328. An unknown font name throws KeyError.
double string_width(const std::string& name, std::string_view text, double size) {
    auto f = font(name);
    double w = 0;
    for (char32_t cp : kv::text::to_u32(text)) w += f->advance(cp);
    return w * size / 1000.0;
}

void reset_fonts_for_tests() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    // Holds on to the entry while the map is cleared, so Helvetica remains available without being
    // built again.
    auto h = r.fonts["Helvetica"];
    r.fonts.clear();
    r.fonts["Helvetica"] = h;
}

// Rejecting NaN, infinity, zero and negative sizes here means pdf_bytes can write the page box
// without checking again.
Canvas::Canvas(double width, double height) : width_(width), height_(height) {
    if (!std::isfinite(width) || !std::isfinite(height) || !(width > 0) || !(height > 0))
        throw kv::ValueError("纸张尺寸无效");
}

// Every drawing call ends up here, so the content stream holds the operators in call order. The
// line feed separates one operator from the next.
void Canvas::op(std::string s) {
    content_ += s;
    content_ += '\n';
}

void Canvas::line_cap(int c) { op(std::to_string(c) + " J"); }
void Canvas::line_join(int j) { op(std::to_string(j) + " j"); }
void Canvas::stroke_rgb(double r, double g, double b) { op(num(r) + " " + num(g) + " " + num(b) + " RG"); }
void Canvas::fill_rgb(double r, double g, double b) { op(num(r) + " " + num(g) + " " + num(b) + " rg"); }
void Canvas::line_width(double w) { op(num(w) + " w"); }

// An empty pattern writes empty brackets, which PDF takes as a solid line.
void Canvas::dash(const std::vector<double>& pattern, double phase) {
    std::string s = "[";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (i) s += ' ';
        s += num(pattern[i]);
    }
    op(s + "] " + num(phase) + " d");
}

void Canvas::move_to(double x, double y) { op(num(x) + " " + num(y) + " m"); }
void Canvas::line_to(double x, double y) { op(num(x) + " " + num(y) + " l"); }
void Canvas::curve_to(double x1, double y1, double x2, double y2, double x3, double y3) {
    op(num(x1) + " " + num(y1) + " " + num(x2) + " " + num(y2) + " " + num(x3) + " " + num(y3) + " c");
}
void Canvas::close_path() { op("h"); }
void Canvas::stroke() { op("S"); }
void Canvas::fill_stroke_even_odd() { op("B*"); }
// Each save needs a matching restore, which the canvas does not count. Restoring also brings back
// the font PDF had at the save, while cur_font_ keeps the last name set, so select the font again
// before showing more text.
void Canvas::save() { op("q"); }
void Canvas::restore() { op("Q"); }
// The matrix is combined with the current one and not put in its place; only save and restore
// bring the old one back.
void Canvas::concat(double a, double b, double c, double d, double e, double f) {
    op(num(a) + " " + num(b) + " " + num(c) + " " + num(d) + " " + num(e) + " " + num(f) + " cm");
}
// PDF accepts show only between begin_text and end_text, and these pairs must not nest.
void Canvas::begin_text() { op("BT"); }
void Canvas::end_text() { op("ET"); }

void Canvas::set_font(const std::string& name, double size) {
    font(name);  // unknown names fail here
    auto it = font_keys_.find(name);
    // Resource names follow the order of first use: the first font gets /F1, the next /F2, and
    // selecting the first again reuses /F1. The size is read before the insertion, hence the + 1.
    if (it == font_keys_.end()) it = font_keys_.emplace(name, "/F" + std::to_string(font_keys_.size() + 1)).first;
    cur_font_ = name;
    // Creates an empty set of used characters, so a font that is selected but never shown still
    // has an entry.
    used_[name];
    op(it->second + " " + num(size) + " Tf");
}

// 100 is the normal width; the setting stays in force for later text until it is changed or
// restored.
void Canvas::horizontal_scale(double percent) { op(num(percent) + " Tz"); }

void Canvas::show(std::string_view utf8) {
    if (cur_font_.empty()) throw kv::ValueError("没有选定字体");
    auto f = font(cur_font_);
    // encode may record the characters it meets in the used_ set of this font, and pdf_bytes later
    // passes that set to make_object. Text therefore has to be shown before the bytes are made.
    op(f->encode(kv::text::to_u32(utf8), used_[cur_font_]) + " Tj");
}

// Builds a fresh one-page document from the collected content on each call and leaves the canvas
// as it was, so more can be drawn and the bytes made again.
std::string Canvas::pdf_bytes() const {
    try {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        // Only fonts selected on this canvas are written, under the same keys that the Tf
        // operators in content_ refer to.
        for (const auto& [name, key] : font_keys_) {
            auto f = font(name);
            auto it = used_.find(name);
            // A named empty set lets both branches of the conditional refer to an existing object,
            // so the used characters are not copied.
            static const std::set<char32_t> none;
            fonts.replaceKey(key, pdf.makeIndirectObject(f->make_object(pdf, it == used_.end() ? none : it->second)));
        }
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        if (!font_keys_.empty()) resources.replaceKey("/Font", fonts);
        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        // The box starts at 0,0, the lower left corner, so y grows upwards in all drawing calls.
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, width_, height_)));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content_));
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
        QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
        // The title is written even when empty, the producer only when it is set.
        info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title_));
        if (!producer_.empty()) info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(producer_));
        pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
        return kv::qpdfio::write_to_string(pdf);
    } catch (const kv::Error&) {
        // The program's own errors, such as one thrown by font(), pass through unchanged; the
        // handler after this one deals with other exceptions, those from qpdf included.
        throw;
    } catch (const std::exception& e) {
        kv::qpdfio::refuse("无法生成 PDF", e);
    }
}

}  // namespace kv::pdfcanvas
