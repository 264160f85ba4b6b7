// Own PDF drawing canvas: one page of vector paths and text, written with qpdf.
//
// Fonts are registered process-wide by name. `Helvetica` is always known: the standard Type 1
// font, referred to without embedding, WinAnsi-encoded, measured with the shipped widths of
// codes 32-255 that it also writes as /Widths. Further fonts (TrueType subsets, built-in CID
// fonts) are registered through `register_font`.
//
// Failures: an unknown font name raises KeyError (measuring and drawing alike); a non-finite
// number in the content raises ValueError; `pdf_bytes` passes qpdf's errors on as ValueError.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QPDF;
class QPDFObjectHandle;

namespace kv::pdfcanvas {

// Helvetica's advance widths (1/1000 em) of WinAnsi codes 32..255; 0 where the code has no glyph.
extern const std::array<int, 224> HELVETICA_WIDTHS;
// The WinAnsi code of a character, or 0 when it has none.
unsigned char winansi_code(char32_t cp);

// Cap height and descent in 1/1000 em; 0 where the font gives none. TrueType descents are
// usually negative.
struct FontMetrics {
    double cap_height = 0;
    double descent = 0;
};

// A font the canvas can measure and draw with.
class Font {
public:
    virtual ~Font() = default;
    virtual FontMetrics metrics() const = 0;
    // Advance of one character in 1/1000 em.
    virtual double advance(char32_t cp) const = 0;
    // The bytes of a PDF string that shows `text` (hex or literal form, with delimiters);
    // `used` collects what the font object must cover.
    virtual std::string encode(const std::u32string& text, std::set<char32_t>& used) const = 0;
    // The font dictionary for one document, covering the characters in `used`.
    virtual QPDFObjectHandle make_object(QPDF& pdf, const std::set<char32_t>& used) const = 0;
};

void register_font(const std::string& name, std::shared_ptr<const Font> font);
bool has_font(const std::string& name);
std::shared_ptr<const Font> font(const std::string& name);  // KeyError when unknown
FontMetrics metrics(const std::string& name);
// Width of UTF-8 text at a font size, in the unit of the size.
double string_width(const std::string& name, std::string_view text, double size);
// Forgets every registered font but Helvetica (for tests).
void reset_fonts_for_tests();

class Canvas {
public:
    Canvas(double width, double height);
    void set_title(std::string title) { title_ = std::move(title); }
    // The document's Info /Producer; none when empty.
    void set_producer(std::string producer) { producer_ = std::move(producer); }

    void line_cap(int c);
    void line_join(int j);
    void stroke_rgb(double r, double g, double b);
    void fill_rgb(double r, double g, double b);
    void line_width(double w);
    void dash(const std::vector<double>& pattern, double phase = 0);

    void move_to(double x, double y);
    void line_to(double x, double y);
    void curve_to(double x1, double y1, double x2, double y2, double x3, double y3);
    void close_path();
    void stroke();
    void fill_stroke_even_odd();

    void save();
    void restore();
    void concat(double a, double b, double c, double d, double e, double f);

    void begin_text();
    void set_font(const std::string& name, double size);
    void horizontal_scale(double percent);
    void show(std::string_view utf8);
    void end_text();

    // The whole document, content compressed.
    std::string pdf_bytes() const;
    const std::string& content() const { return content_; }

private:
    double width_, height_;
    std::string title_;
    std::string producer_;
    std::string content_;
    std::string cur_font_;
    std::map<std::string, std::string> font_keys_;  // name -> resource key
    std::map<std::string, std::set<char32_t>> used_;
    void op(std::string s);
};

}  // namespace kv::pdfcanvas
